// An X11 window of one colour for the window-recording scenarios: a given size and title,
// redrawn ten times a second so a desktop that sends a window's picture only when it was
// drawn (GNOME Shell) keeps sending it, also after a resize. Stays until killed.
//
//   tandry-test-window TITLE WIDTH HEIGHT RRGGBB

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: tandry-test-window TITLE WIDTH HEIGHT RRGGBB\n", stderr);
        return 2;
    }
    const std::string title = argv[1];
    const auto width = uint16_t(std::atoi(argv[2]));
    const auto height = uint16_t(std::atoi(argv[3]));
    const auto colour = uint32_t(std::strtoul(argv[4], nullptr, 16));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("tandry-test-window: no X display\n", stderr);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // A 24-bit TrueColor root: the pixel value is the colour itself.
    const uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 200, 200, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(title.size()),
                        title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    const char windowClass[] = "tandry-test-window\0Tandry-test-window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                        windowClass);
    xcb_map_window(c, window);
    xcb_flush(c);
    while (!xcb_connection_has_error(c)) {
        // Drawn over (its background, whatever its size now), which the X server reports
        // as damage.
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        xcb_flush(c);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c))
            std::free(event);
        usleep(100'000);
    }
    return 0;
}
