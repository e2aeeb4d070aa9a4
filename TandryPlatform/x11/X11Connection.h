#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Frees an xcb reply.
struct XcbFree {
    void operator()(void* p) const { free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, XcbFree>;

// One connection to the X server with the helpers every X11 reader needs: atoms and
// property reads. Not thread-safe beyond what xcb itself guarantees; each capture thread
// opens its own.
class X11Connection {
public:
    // `displayName` null means $DISPLAY.
    explicit X11Connection(const char* displayName = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_ ? screen_->root : xcb_window_t(XCB_WINDOW_NONE); }

    xcb_atom_t atom(const char* name);
    bool hasExtension(const char* name) const;

    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::map<std::string, xcb_atom_t> atoms_;
};
