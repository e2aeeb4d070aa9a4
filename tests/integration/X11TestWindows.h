#pragma once

// Small real X clients for capture tests: solid-colour windows the test owns, placed
// exactly (override-redirect) or managed by the window manager.

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Whether `window` is mapped with all its ancestors, so it can be seen.
inline bool windowIsViewable(xcb_connection_t* c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Whether `window` bypasses the window manager.
inline bool windowIsOverrideRedirect(xcb_connection_t* c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &free);
    return reply && reply->override_redirect;
}

class TestWindows {
public:
    TestWindows() : c_(xcb_connect(nullptr, nullptr))
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~TestWindows() { xcb_disconnect(c_); }

    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    // A window filled by the server with `rgb` (0xRRGGBB); override-redirect ones sit
    // exactly where asked and above managed windows.
    xcb_window_t create(int x, int y, int width, int height, uint32_t rgb, bool overrideRedirect = true,
                        const char* title = nullptr, uint32_t pid = 0, const char* wmClass = nullptr)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        if (overrideRedirect)
            describe(w, title, pid, wmClass);
        else
            describe(w, x, y, title, pid, wmClass);
        xcb_map_window(c_, w);
        sync();
        return w;
    }

    // A managed window that draws its own decorations, as GTK's do: the window manager is
    // asked for no frame, and the outer band `shadow` (left, right, top, bottom) is marked
    // as _GTK_FRAME_EXTENTS and shows `shadowRgb` around the window proper in `rgb`.
    xcb_window_t createClientSideDecorated(int x, int y, int width, int height, uint32_t rgb,
                                           std::array<uint32_t, 4> shadow, uint32_t shadowRgb, const char* title,
                                           uint32_t pid, const char* wmClass)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {shadowRgb, 0u, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        // The window proper is a child, so the server repaints both colours after an exposure.
        const xcb_window_t inside = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, inside, w, int16_t(shadow[0]), int16_t(shadow[2]),
                          uint16_t(width - int(shadow[0] + shadow[1])), uint16_t(height - int(shadow[2] + shadow[3])),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, &rgb);
        xcb_map_window(c_, inside);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4,
                            shadow.data());
        const uint32_t noDecorations[5] = {2, 0, 0, 0, 0}; // flags: decorations; decorations: none
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, 5,
                            noDecorations);
        describe(w, x, y, title, pid, wmClass);
        xcb_map_window(c_, w);
        sync();
        return w;
    }

    // A managed window the window manager is asked not to decorate.
    xcb_window_t createUndecorated(int x, int y, int width, int height, uint32_t rgb, const char* title, uint32_t pid,
                                   const char* wmClass)
    {
        return createClientSideDecorated(x, y, width, height, rgb, {0, 0, 0, 0}, rgb, title, pid, wmClass);
    }

    struct Rectangle {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // The window as the user sees it, decorations included: its ancestor that is a child of
    // the root (the window manager's frame, or the window itself), border included.
    Rectangle outerFrame(xcb_window_t w)
    {
        xcb_window_t top = w;
        for (;;) {
            auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
            if (!tree)
                return {};
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == screen_->root || parent == XCB_WINDOW_NONE)
                break;
            top = parent;
        }
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr);
        if (!g)
            return {};
        const Rectangle r{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
        free(g);
        return r;
    }

    // Where the window itself is on the root, decorations excluded.
    Rectangle clientArea(xcb_window_t w)
    {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
        Rectangle r;
        if (g && t)
            r = {t->dst_x, t->dst_y, g->width, g->height};
        free(g);
        free(t);
        return r;
    }

    // Asks for the window to move to (x, y), as a program or the user's keyboard would;
    // the window manager moves its frame.
    void move(xcb_window_t w, int x, int y)
    {
        const uint32_t values[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        sync();
    }

    void setWindowType(xcb_window_t w, const char* type)
    {
        const xcb_atom_t value = atom(type);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &value);
        sync();
    }

    void fill(xcb_window_t w, uint32_t rgb)
    {
        const uint32_t values[] = {rgb};
        xcb_change_window_attributes(c_, w, XCB_CW_BACK_PIXEL, values);
        xcb_clear_area(c_, 0, w, 0, 0, 0, 0);
        sync();
    }

    void fillRect(xcb_window_t w, int x, int y, int width, int height, uint32_t rgb)
    {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
        xcb_poly_fill_rectangle(c_, w, gc, 1, &r);
        xcb_free_gc(c_, gc);
        sync();
    }

    void destroy(xcb_window_t w)
    {
        xcb_destroy_window(c_, w);
        sync();
    }

    // A round trip: the server has handled everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // Lets the window manager react (map, reparent, place).
    void settle(int milliseconds = 300)
    {
        sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
            free(e);
    }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

private:
    void describe(xcb_window_t w, const char* title, uint32_t pid, const char* wmClass)
    {
        if (title)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                                uint32_t(strlen(title)), title);
        if (pid)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (wmClass) // "instance\0Class\0"
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(strlen(wmClass) * 2 + 2), (std::string(wmClass) + '\0' + wmClass + '\0').c_str());
    }
    // A managed window's description, with a request that the window manager honours the
    // position.
    void describe(xcb_window_t w, int x, int y, const char* title, uint32_t pid, const char* wmClass)
    {
        describe(w, title, pid, wmClass);
        uint32_t hints[18] = {};
        hints[0] = 1 | 4; // USPosition | PPosition
        hints[1] = uint32_t(x);
        hints[2] = uint32_t(y);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

// Repaints a window in alternating colours every ~10 ms, so the screen never stands still.
class Animator {
public:
    Animator(int x, int y, int width, int height)
    {
        window_ = windows_.create(x, y, width, height, 0x202020);
        thread_ = std::thread([this] {
            for (uint32_t i = 0; running_; ++i) {
                windows_.fill(window_, (i % 2) ? 0xff8000 : 0x0080ff);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Animator()
    {
        running_ = false;
        thread_.join();
        windows_.destroy(window_);
    }

private:
    TestWindows windows_;
    xcb_window_t window_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};
