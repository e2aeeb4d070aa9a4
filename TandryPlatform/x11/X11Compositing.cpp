/*
 * Checks for a compositing manager over a throwaway connection to $DISPLAY by asking whether any
 * window owns the screen's _NET_WM_CM_S selection.
 */
#include "x11/X11Compositing.h"

#include "x11/X11Connection.h"

#include <string>

bool X11Compositing::isActive()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    bool active = false;
    if (!xcb_connection_has_error(c)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        XcbReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr));
        if (atom && atom->atom != XCB_ATOM_NONE) {
            XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
            active = owner && owner->owner != XCB_WINDOW_NONE;
        }
    }
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    xcb_disconnect(c);
    return active;
}
