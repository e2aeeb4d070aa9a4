// A pointer device for the headless test desktop, which has no input devices of its own:
// without one the seat offers no pointer and no client ever sees a click. It stays until
// killed and reads commands, one a line, from the FIFO named as its argument (held open
// for writing too, so a writer that comes and goes never ends the input):
//   move X Y      absolute position in the output's pixels
//   press | release | click      the left button
// The wlr virtual-pointer protocol's tables are written out here, so no protocol file
// needs to be installed.

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const wl_interface* pointerTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
extern const wl_interface virtualPointerInterface;
const wl_interface* createTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_interface* createWithOutputTypes[] = {&wl_seat_interface, &wl_output_interface, &virtualPointerInterface};

const wl_message pointerRequests[] = {
    {"motion", "uff", pointerTypes},          {"motion_absolute", "uuuuu", pointerTypes},
    {"button", "uuu", pointerTypes},          {"axis", "uuf", pointerTypes},
    {"frame", "", pointerTypes},              {"axis_source", "u", pointerTypes},
    {"axis_stop", "uu", pointerTypes},        {"axis_discrete", "uufi", pointerTypes},
    {"destroy", "", pointerTypes},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 2, 9, pointerRequests, 0, nullptr};

const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", pointerTypes},
    {"create_virtual_pointer_with_output", "2?o?on", createWithOutputTypes},
};
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 2, 3, managerRequests, 0, nullptr};

enum PointerRequest { motionAbsolute = 1, button = 2, frame = 4 };
constexpr uint32_t leftButton = 0x110; // BTN_LEFT

wl_proxy* manager = nullptr;
wl_seat* seat = nullptr;
int outputWidth = 0, outputHeight = 0;

void onMode(void*, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        outputWidth = width;
        outputHeight = height;
    }
}
void onGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}
const wl_output_listener outputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_virtual_pointer_manager_v1") == 0)
        manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
    else if (std::strcmp(interface, "wl_seat") == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, "wl_output") == 0 && outputWidth == 0) {
        auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        wl_output_add_listener(output, &outputListener, nullptr);
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

uint32_t milliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1'000'000);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const int fifo = open(argv[1], O_RDWR);
        if (fifo < 0 || dup2(fifo, STDIN_FILENO) < 0) {
            std::perror("virtual-pointer");
            return 1;
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("virtual-pointer: no Wayland display\n", stderr);
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!manager || !seat) {
        std::fputs("virtual-pointer: the compositor offers no virtual pointer\n", stderr);
        return 1;
    }
    wl_proxy* pointer = wl_proxy_marshal_constructor(manager, 0, &virtualPointerInterface, seat, nullptr);
    wl_display_roundtrip(display);
    std::fprintf(stdout, "ready %dx%d\n", outputWidth, outputHeight);
    std::fflush(stdout);

    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0;
        if (std::sscanf(line, "move %u %u", &x, &y) == 2 && outputWidth > 0) {
            wl_proxy_marshal(pointer, motionAbsolute, milliseconds(), x, y, unsigned(outputWidth), unsigned(outputHeight));
        } else if (std::strncmp(line, "press", 5) == 0 || std::strncmp(line, "click", 5) == 0) {
            wl_proxy_marshal(pointer, button, milliseconds(), leftButton, uint32_t(WL_POINTER_BUTTON_STATE_PRESSED));
            if (line[0] == 'c') {
                wl_proxy_marshal(pointer, frame);
                wl_display_flush(display);
                timespec held{0, 80'000'000}; // as long as a person holds a click
                nanosleep(&held, nullptr);
                wl_proxy_marshal(pointer, button, milliseconds(), leftButton, uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
            }
        } else if (std::strncmp(line, "release", 7) == 0) {
            wl_proxy_marshal(pointer, button, milliseconds(), leftButton, uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
        } else {
            continue;
        }
        wl_proxy_marshal(pointer, frame);
        wl_display_roundtrip(display);
    }
    // No input (started without a FIFO): stay until killed.
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
