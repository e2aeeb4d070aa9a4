/*
 * Builds a picture of one region of the root window by drawing the top-level windows itself,
 * bottom to top, over the wallpaper or the root colour. Windows whose client the filter excludes
 * are left out. The constructor redirects the root's children through Composite so that each keeps
 * off-screen contents, maps visuals to Render formats and creates the target pixmap. compose
 * repaints that pixmap on each call and returns it. ok_ gates both compose and the destructor's
 * release, and exclusion answers are cached per top-level window.
 */
#include "x11/X11DisplayCompositor.h"

#include "x11/X11Connection.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <vector>

X11DisplayCompositor::X11DisplayCompositor(X11Connection& x, const ContentFilter& filter, int regionX, int regionY,
                                           int width, int height)
    : x_(x), filter_(filter), regionX_(regionX), regionY_(regionY), width_(width), height_(height)
{
    xcb_connection_t* c = x_.get();
    // Without a reply to either version query the extension counts as unavailable, and the
    // compositor stays unusable.
    XcbReply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    XcbReply<xcb_render_query_version_reply_t> render(
        xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    if (!composite || !render)
        return;
    XcbReply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats)
        return;
    // Flattens every screen's depths into one table from visual to picture format, used for the
    // root and for each window.
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.get()); screen.rem;
         xcb_render_pictscreen_next(&screen))
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem; xcb_render_pictdepth_next(&depth))
            for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
                 xcb_render_pictvisual_next(&visual))
                formats_[visual.data->visual] = visual.data->format;

    const xcb_render_pictformat_t rootFormat = formatFor(x_.screen()->root_visual);
    if (!rootFormat)
        return;
    // Automatic redirection keeps the screen drawn by the server while giving each top-level
    // window contents that NameWindowPixmap can read.
    xcb_composite_redirect_subwindows(c, x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    target_ = xcb_generate_id(c);
    // The target has the region's size; its (0, 0) stands for the root pixel (regionX_, regionY_).
    xcb_create_pixmap(c, x_.screen()->root_depth, target_, x_.root(), uint16_t(width_), uint16_t(height_));
    targetPicture_ = xcb_generate_id(c);
    xcb_render_create_picture(c, targetPicture_, target_, rootFormat, 0, nullptr);
    // Set only after every earlier step has succeeded.
    ok_ = true;
}

X11DisplayCompositor::~X11DisplayCompositor()
{
    // Skips the release when setup failed or the connection is broken.
    if (!ok_ || xcb_connection_has_error(x_.get()))
        return;
    xcb_connection_t* c = x_.get();
    xcb_render_free_picture(c, targetPicture_);
    xcb_free_pixmap(c, target_);
    xcb_composite_unredirect_subwindows(c, x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // The flush sends the unredirect now instead of leaving it in the output buffer.
    xcb_flush(c);
}

xcb_render_pictformat_t X11DisplayCompositor::formatFor(xcb_visualid_t visual)
{
    auto found = formats_.find(visual);
    // 0 means no picture format, and callers skip the window.
    return found == formats_.end() ? 0 : found->second;
}

std::optional<std::pair<int64_t, xcb_window_t>> X11DisplayCompositor::clientOf(xcb_window_t window, int depth)
{
    // A client window carries WM_STATE (managed) or at least _NET_WM_PID (override-redirect
    // windows of toolkits that set it). Window manager frames hold the client a level or
    // two down.
    const auto pid = x_.cardinals(window, x_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // Returns the window that carries the PID, which may lie below the top-level window.
    if (!pid.empty())
        return std::pair{int64_t(pid.front()), window};
    if (depth == 0)
        return std::nullopt;
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x_.get(), xcb_query_tree(x_.get(), window), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Children are searched depth first in stacking order, and the first hit wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (auto client = clientOf(children[i], depth - 1))
            return client;
    return std::nullopt;
}

bool X11DisplayCompositor::isExcluded(xcb_window_t topLevel)
{
    if (auto known = classified_.find(topLevel); known != classified_.end())
        return known->second;
    // Depth 3 covers the top-level window and up to three levels beneath it.
    const auto client = clientOf(topLevel, 3);
    const bool excluded = client && filter_.excludes(client->first, client->second);
    // Cached for the compositor's lifetime, so each top-level window is walked once.
    classified_[topLevel] = excluded;
    return excluded;
}

bool X11DisplayCompositor::hasExcludedWindowMapped()
{
    // With no excluded process IDs this answers false at once, without sending any request.
    if (filter_.excludedProcessIDs().empty())
        return false;
    xcb_connection_t* c = x_.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x_.root()), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    // All requests go out before any reply is read, so the round trips overlap.
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
    bool found = false;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, cookies[size_t(i)], nullptr));
        // Every reply is still read after a match, so none is left pending on the connection.
        if (!found && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && isExcluded(children[i]))
            found = true;
    }
    return found;
}

void X11DisplayCompositor::paintBackground(const std::vector<xcb_rectangle_t>& covered)
{
    xcb_connection_t* c = x_.get();
    // A wallpaper set on the root window itself; desktops that draw a desktop window
    // instead get it painted with the other windows.
    const auto wallpaper = x_.cardinals(x_.root(), x_.atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP);
    if (!wallpaper.empty() && wallpaper.front() != XCB_NONE) {
        const xcb_render_picture_t picture = xcb_generate_id(c);
        // The checked request returns an error here if the wallpaper pixmap, which belongs to
        // another client, is already gone.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_render_create_picture_checked(c, picture, wallpaper.front(), formatFor(x_.screen()->root_visual), 0,
                                                 nullptr)));
        if (!error) {
            // The source origin is the region's root position, so the part of the wallpaper under
            // the region fills the target.
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, targetPicture_, int16_t(regionX_),
                                 int16_t(regionY_), 0, 0, 0, 0, uint16_t(width_), uint16_t(height_));
            xcb_render_free_picture(c, picture);
            return;
        }
    }
    // No wallpaper pixmap: the root has a plain background colour (xsetroot -solid, or the
    // server's black), which the protocol cannot be asked for; read it where it shows.
    if (const auto colour = exposedRootColour(covered))
        rootColour_ = *colour;
    const xcb_rectangle_t all{0, 0, uint16_t(width_), uint16_t(height_)};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, targetPicture_, rootColour_, 1, &all);
}

std::optional<xcb_render_color_t> X11DisplayCompositor::exposedRootColour(const std::vector<xcb_rectangle_t>& covered)
{
    const auto isCovered = [&](int x, int y) {
        return std::any_of(covered.begin(), covered.end(), [&](const xcb_rectangle_t& r) {
            // The rectangles are half-open, so a point on a window's right or bottom edge counts
            // as exposed.
            return x >= r.x && y >= r.y && x < r.x + int(r.width) && y < r.y + int(r.height);
        });
    };
    // A coarse grid over the whole screen is enough for a colour that is the same everywhere.
    const xcb_screen_t* screen = x_.screen();
    constexpr int step = 24;
    // Samples start half a step in: on a screen 1920 pixels wide, x runs 12, 36, …, 1908, which is
    // 80 columns.
    for (int y = step / 2; y < screen->height_in_pixels; y += step)
        for (int x = step / 2; x < screen->width_in_pixels; x += step) {
            if (isCovered(x, y))
                continue;
            xcb_connection_t* c = x_.get();
            XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), int16_t(x), int16_t(y), 1, 1, ~0u), nullptr));
            // A short reply or a depth below 24 bits gives up rather than read a different pixel
            // layout.
            if (!image || xcb_get_image_data_length(image.get()) < 4 || image->depth < 24)
                return std::nullopt;
            uint32_t pixel = 0;
            std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
            // Widens 8 bits to 16 by repeating the byte: 0xff becomes 0xffff, 0x80 becomes 0x8080.
            const auto channel = [](uint32_t value) { return uint16_t((value & 0xff) * 0x101); };
            // Red comes from bits 16–23, green from bits 8–15 and blue from bits 0–7, at full
            // opacity.
            return xcb_render_color_t{channel(pixel >> 16), channel(pixel >> 8), channel(pixel), 0xffff};
        }
    return std::nullopt;
}

std::optional<xcb_pixmap_t> X11DisplayCompositor::compose()
{
    if (!ok_)
        return std::nullopt;
    xcb_connection_t* c = x_.get();
    // The root's children come back in stacking order, bottom to top.
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x_.root()), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // Ask for every window's attributes and geometry at once: two round trips in all.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<XcbReply<xcb_get_window_attributes_reply_t>> attributeReplies;
    std::vector<XcbReply<xcb_get_geometry_reply_t>> geometryReplies;
    std::vector<xcb_rectangle_t> covered;
    // The replies are kept for the drawing pass, so each window is asked only once.
    for (int i = 0; i < count; ++i) {
        attributeReplies.emplace_back(xcb_get_window_attributes_reply(c, attributeCookies[size_t(i)], nullptr));
        geometryReplies.emplace_back(xcb_get_geometry_reply(c, geometryCookies[size_t(i)], nullptr));
        const auto& attributes = attributeReplies.back();
        const auto& geometry = geometryReplies.back();
        // Only viewable windows cover the root, measured with their borders: an 800-pixel window
        // with a 1-pixel border covers 802.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            covered.push_back({geometry->x, geometry->y, uint16_t(geometry->width + 2 * geometry->border_width),
                               uint16_t(geometry->height + 2 * geometry->border_width)});
    }
    // The background is painted first, knowing where the root still shows through.
    paintBackground(covered);
    for (int i = 0; i < count; ++i) { // bottom to top
        const auto& attributes = attributeReplies[size_t(i)];
        const auto& geometry = geometryReplies[size_t(i)];
        // InputOnly windows have no contents to draw.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int left = geometry->x, top = geometry->y;
        const int outerWidth = geometry->width + 2 * geometry->border_width;
        const int outerHeight = geometry->height + 2 * geometry->border_width;
        // For a region at x 960 that is 1920 wide, a window whose left edge is at 2880 or beyond
        // is skipped.
        if (left >= regionX_ + width_ || top >= regionY_ + height_ || left + outerWidth <= regionX_
            || top + outerHeight <= regionY_)
            continue; // wholly outside the region
        if (isExcluded(children[i]))
            continue;
        const xcb_render_pictformat_t format = formatFor(attributes->visual);
        if (!format)
            continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        // A fresh pixmap names the window's current contents for this frame and is freed right
        // after drawing.
        xcb_composite_name_window_pixmap(c, children[i], pixmap);
        const xcb_render_picture_t picture = xcb_generate_id(c);
        // Subwindows are drawn with their top-level window instead of being clipped out.
        const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        xcb_render_create_picture(c, picture, pixmap, format, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
        // Windows with an alpha channel are blended; opaque ones are copied.
        const bool translucent = geometry->depth == 32;
        // A window at (1000, 50) in a region at (960, 0) lands at (40, 50) in the target; parts
        // outside the target are clipped.
        xcb_render_composite(c, translucent ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE,
                             targetPicture_, 0, 0, 0, 0, int16_t(left - regionX_), int16_t(top - regionY_),
                             uint16_t(outerWidth), uint16_t(outerHeight));
        xcb_render_free_picture(c, picture);
        xcb_free_pixmap(c, pixmap);
    }
    // The same pixmap is returned on every call, and the next compose overwrites it.
    return target_;
}
