// Pointer and keys for the headless KDE test desktop (scripts/with-kde-desktop), through
// KWin's fake-input protocol: its virtual back end has no input devices, and the portal's
// screen chooser can only be answered by a click. It stays until killed and reads
// commands, one a line, from the FIFO named as its argument (held open for writing too,
// so a writer that comes and goes never ends the input):
//   move X Y      absolute position in the desktop's logical pixels
//   press | release | click      the left button
//   key CODE...   press and release a key (a Linux input code, e.g. 28 for Enter); with
//                 several, a combination: pressed in order, held, released in reverse
// The protocol's table is written out here, so no protocol file needs to be installed.

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const wl_interface* noTypes[] = {nullptr, nullptr, nullptr};
const wl_message fakeInputRequests[] = {
    {"authenticate", "ss", noTypes},         {"pointer_motion", "ff", noTypes},
    {"button", "uu", noTypes},               {"axis", "uf", noTypes},
    {"touch_down", "2uff", noTypes},         {"touch_motion", "2uff", noTypes},
    {"touch_up", "2u", noTypes},             {"touch_cancel", "2", noTypes},
    {"touch_frame", "2", noTypes},           {"pointer_motion_absolute", "3ff", noTypes},
    {"keyboard_key", "4uu", noTypes},
};
const wl_interface fakeInputInterface = {"org_kde_kwin_fake_input", 4, 11, fakeInputRequests, 0, nullptr};

enum Request { authenticate = 0, button = 2, motionAbsolute = 9, keyboardKey = 10 };
constexpr uint32_t leftButton = 0x110; // BTN_LEFT

wl_proxy* fakeInput = nullptr;

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    if (std::strcmp(interface, "org_kde_kwin_fake_input") == 0 && version >= 4)
        fakeInput = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &fakeInputInterface, 4));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void hold()
{
    timespec held{0, 80'000'000}; // as long as a person holds a click or a key
    nanosleep(&held, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const int fifo = open(argv[1], O_RDWR);
        if (fifo < 0 || dup2(fifo, STDIN_FILENO) < 0) {
            std::perror("kwin-fake-input");
            return 1;
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("kwin-fake-input: no Wayland display\n", stderr);
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fputs("kwin-fake-input: the compositor offers no fake input\n", stderr);
        return 1;
    }
    wl_proxy_marshal(fakeInput, authenticate, "tandry-tests", "drives the test desktop");
    wl_display_roundtrip(display);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        double x = 0, y = 0;
        unsigned code = 0;
        if (std::sscanf(line, "move %lf %lf", &x, &y) == 2) {
            wl_proxy_marshal(fakeInput, motionAbsolute, wl_fixed_from_double(x), wl_fixed_from_double(y));
        } else if (std::strncmp(line, "press", 5) == 0 || std::strncmp(line, "click", 5) == 0) {
            wl_proxy_marshal(fakeInput, button, leftButton, uint32_t(WL_POINTER_BUTTON_STATE_PRESSED));
            if (line[0] == 'c') {
                wl_display_flush(display);
                hold();
                wl_proxy_marshal(fakeInput, button, leftButton, uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
            }
        } else if (std::strncmp(line, "release", 7) == 0) {
            wl_proxy_marshal(fakeInput, button, leftButton, uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
        } else if (std::sscanf(line, "key %u", &code) == 1) {
            unsigned codes[8];
            int count = 0, used = 0;
            for (const char* at = line + 3; count < 8 && std::sscanf(at, "%u%n", &codes[count], &used) == 1; at += used)
                ++count;
            for (int i = 0; i < count; ++i)
                wl_proxy_marshal(fakeInput, keyboardKey, codes[i], uint32_t(WL_KEYBOARD_KEY_STATE_PRESSED));
            wl_display_flush(display);
            hold();
            for (int i = count - 1; i >= 0; --i)
                wl_proxy_marshal(fakeInput, keyboardKey, codes[i], uint32_t(WL_KEYBOARD_KEY_STATE_RELEASED));
        } else {
            continue;
        }
        wl_display_roundtrip(display);
        std::fputs("done\n", stdout);
        std::fflush(stdout);
    }
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
