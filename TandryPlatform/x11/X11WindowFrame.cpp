/*
 * Finds a client window's top-level ancestor and works out the part of it that the user sees. read
 * sends its geometry, translation and extents requests together, then waits for the replies. It
 * passes the top-level's outer rectangle, the client's root-relative rectangle and the parsed
 * extents to visibleRect, which does only arithmetic.
 */
#include "x11/X11WindowFrame.h"

#include "x11/X11Connection.h"

#include <algorithm>

namespace {

// The property counts only as 32-bit CARDINAL with at least four values (16 bytes). Anything else
// is treated as absent.
std::optional<X11WindowFrame::Extents> extents(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL || xcb_get_property_value_length(reply.get()) < 16)
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    X11WindowFrame::Extents e{};
    for (size_t i = 0; i < e.size(); ++i)
        e[i] = int(std::min<uint32_t>(values[i], 0x7fff)); // no band is wider than the screen
    return e;
}

} // namespace

// Climbs one query per level until the parent is the root. A failed query, such as for a destroyed
// window, gives XCB_WINDOW_NONE.
xcb_window_t X11WindowFrame::topLevelOf(X11Connection& x, xcb_window_t client)
{
    xcb_window_t window = client;
    for (;;) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
}

std::optional<X11WindowFrame> X11WindowFrame::read(X11Connection& x, xcb_window_t client, xcb_window_t topLevel)
{
    if (topLevel == XCB_WINDOW_NONE)
        topLevel = topLevelOf(x, client);
    if (topLevel == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_connection_t* c = x.get();
    const xcb_atom_t frameAtom = x.atom("_NET_FRAME_EXTENTS");
    const xcb_atom_t shadowAtom = x.atom("_GTK_FRAME_EXTENTS");
    // Every request out before the first reply: one wait, not five.
    const auto outerCookie = xcb_get_geometry(c, topLevel);
    const auto clientCookie = xcb_get_geometry(c, client);
    // Translating the client's (0,0) to the root gives its absolute position, however deeply it is
    // nested in frames.
    const auto originCookie = xcb_translate_coordinates(c, client, x.root(), 0, 0);
    const auto frameCookie = xcb_get_property(c, 0, client, frameAtom, XCB_ATOM_CARDINAL, 0, 4);
    const auto shadowCookie = xcb_get_property(c, 0, client, shadowAtom, XCB_ATOM_CARDINAL, 0, 4);
    XcbReply<xcb_get_geometry_reply_t> outerGeometry(xcb_get_geometry_reply(c, outerCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> clientGeometry(xcb_get_geometry_reply(c, clientCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, nullptr));
    const auto frameExtents = extents(c, frameCookie);
    const auto shadowExtents = extents(c, shadowCookie);
    // Missing extents are not a failure; only the geometry and translation replies are required.
    if (!outerGeometry || !clientGeometry || !origin) // gone meanwhile
        return std::nullopt;

    X11WindowFrame frame;
    frame.topLevel = topLevel;
    // A child of the root: its position is in root pixels, at the outer corner of its border.
    const int border = outerGeometry->border_width;
    // x=100, y=50, 800×600 with a 1-pixel border gives {100,50,802,602}.
    frame.outer = {outerGeometry->x, outerGeometry->y, outerGeometry->width + 2 * border,
                   outerGeometry->height + 2 * border};
    const PixelRect clientRect{origin->dst_x, origin->dst_y, clientGeometry->width, clientGeometry->height};
    frame.visible = visibleRect(frame.outer, clientRect, frameExtents, shadowExtents);
    return frame;
}

// A client {0,0,840,640} that fills its outer window, with shadow {20,20,10,30}, has no decoration
// on any side. Every edge therefore moves inward, giving {20,10,800,600}. With a frame around the
// client on all sides instead, the result is that frame.
PixelRect X11WindowFrame::visibleRect(const PixelRect& outer, const PixelRect& client, std::optional<Extents> frameExtents,
                                      std::optional<Extents> shadowExtents)
{
    // Left, right, top, bottom edges of the client, and what surrounds it on each side.
    const int clientEdges[4] = {client.x, client.x + client.width, client.y, client.y + client.height};
    const int outerEdges[4] = {outer.x, outer.x + outer.width, outer.y, outer.y + outer.height};
    const int outward[4] = {-1, 1, -1, 1};
    int edges[4];
    for (int side = 0; side < 4; ++side) {
        const int decoration = frameExtents ? (*frameExtents)[size_t(side)]
                                            : (outerEdges[side] - clientEdges[side]) * outward[side];
        if (decoration > 0)
            edges[side] = clientEdges[side] + outward[side] * decoration;
        else // nothing around the client here: its own shadow band, if any, is the edge
            edges[side] = clientEdges[side] - outward[side] * (shadowExtents ? (*shadowExtents)[size_t(side)] : 0);
    }
    // Clipping keeps the result inside `outer` even when the extents claim more than the top-level
    // holds.
    const int left = std::max(edges[0], outerEdges[0]), right = std::min(edges[1], outerEdges[1]);
    const int top = std::max(edges[2], outerEdges[2]), bottom = std::min(edges[3], outerEdges[3]);
    // Shadow bands wider than the window make the edges cross; a 40-pixel-wide client with
    // 30-pixel side shadows gives left 30 and right 10, so all of `outer` is returned.
    if (right <= left || bottom <= top)
        return outer;
    return {left, top, right - left, bottom - top};
}
