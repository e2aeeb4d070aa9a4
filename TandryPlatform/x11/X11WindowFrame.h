#pragma once

#include "media/FrameConverter.h"

#include <xcb/xcb.h>

#include <array>
#include <optional>

class X11Connection;

// Where a client window is as the user sees it. A window manager that reparents puts the
// client in a frame window of its own, a child of the root that also holds the title bar
// and border; that frame is what Composite keeps a picture of. A client that draws its own
// decorations keeps an invisible band around them for its shadow (_GTK_FRAME_EXTENTS),
// which is not part of the window. Rectangles are root pixels.
struct X11WindowFrame {
    // The client's ancestor that is a child of the root (the client itself without a
    // reparenting window manager); its picture holds everything the user sees of the window.
    xcb_window_t topLevel = XCB_WINDOW_NONE;
    // The top-level window, border included: the extent of its Composite picture.
    PixelRect outer;
    // The window as the user sees it; inside `outer`.
    PixelRect visible;

    // Left, right, top, bottom, as both extents properties give them.
    using Extents = std::array<int, 4>;

    // `topLevel` when the caller already knows it (it changes only when the client is
    // reparented); looked up otherwise. Nothing when the window is gone.
    static std::optional<X11WindowFrame> read(X11Connection& x, xcb_window_t client,
                                              xcb_window_t topLevel = XCB_WINDOW_NONE);
    static xcb_window_t topLevelOf(X11Connection& x, xcb_window_t client);

    // The arithmetic of `read`: the client's rectangle grown by the window manager's
    // decorations (_NET_FRAME_EXTENTS, or the top-level's own edges without it), less the
    // client's shadow band on the sides where nothing surrounds the client; clipped to
    // `outer`, and all of `outer` when nothing of it would be left.
    static PixelRect visibleRect(const PixelRect& outer, const PixelRect& client, std::optional<Extents> frameExtents,
                                 std::optional<Extents> shadowExtents);
};
