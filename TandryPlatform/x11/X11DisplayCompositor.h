#pragma once

#include "pipeline/ContentFilter.h"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <map>
#include <optional>
#include <vector>

class X11Connection;

// Paints a display region without the windows of excluded applications: the desktop's
// background, then every mapped top-level window bottom to top from its Composite pixmap
// (override-redirect menus included, translucent windows blended), all on the server with
// XRender, into a pixmap the caller reads. The root's children are redirected
// automatically, which leaves what the user sees unchanged and coexists with a
// compositing window manager. Grabber thread only.
class X11DisplayCompositor {
public:
    X11DisplayCompositor(X11Connection& x, const ContentFilter& filter, int regionX, int regionY, int width, int height);
    ~X11DisplayCompositor();

    // False when Composite or RENDER is missing; the caller then grabs the screen as is.
    bool ok() const { return ok_; }

    // Whether an excluded window is on screen now; without one, a plain grab is the same
    // picture and cheaper.
    bool hasExcludedWindowMapped();

    // Forgets what it learnt about windows; call on any change of the root's children.
    void invalidate() { classified_.clear(); }

    // Paints the region; the pixmap to read, or nothing on failure.
    std::optional<xcb_pixmap_t> compose();

private:
    bool isExcluded(xcb_window_t topLevel);
    std::optional<std::pair<int64_t, xcb_window_t>> clientOf(xcb_window_t window, int depth);
    xcb_render_pictformat_t formatFor(xcb_visualid_t visual);
    // `covered`: the root-relative rectangles of every viewable top-level window.
    void paintBackground(const std::vector<xcb_rectangle_t>& covered);
    // The colour of the root window where no window covers it, or nothing when none shows.
    std::optional<xcb_render_color_t> exposedRootColour(const std::vector<xcb_rectangle_t>& covered);

    X11Connection& x_;
    const ContentFilter& filter_;
    int regionX_, regionY_, width_, height_;
    bool ok_ = false;
    // The root's plain colour as last seen; kept while windows cover all of it.
    xcb_render_color_t rootColour_{0, 0, 0, 0xffff};
    xcb_pixmap_t target_ = 0;
    xcb_render_picture_t targetPicture_ = 0;
    std::map<xcb_visualid_t, xcb_render_pictformat_t> formats_;
    std::map<xcb_window_t, bool> classified_;
};
