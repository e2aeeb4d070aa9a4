/*
 * Wraps one xcb connection. The constructor connects and finds the requested screen, atom caches
 * interned names, and the property readers give an empty result on any mismatch instead of
 * failing.
 */
#include "x11/X11Connection.h"

#include <cstring>

X11Connection::X11Connection(const char* displayName)
{
    int screenNumber = 0;
    connection_ = xcb_connect(displayName, &screenNumber);
    // On failure connection_ is kept, so ok() reports the error and the destructor still
    // disconnects; screen_ stays null.
    if (xcb_connection_has_error(connection_))
        return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Walks the setup's screens up to the number taken from the display name; a number past the
    // list leaves screen_ null and root() none.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    screen_ = it.rem ? it.data : nullptr;
}

X11Connection::~X11Connection()
{
    if (connection_)
        xcb_disconnect(connection_);
}

xcb_atom_t X11Connection::atom(const char* name)
{
    // Every lookup is cached, including one that yields none, so each name costs at most one round
    // trip per connection.
    if (auto found = atoms_.find(name); found != atoms_.end())
        return found->second;
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    atoms_.emplace(name, value);
    return value;
}

bool X11Connection::hasExtension(const char* name) const
{
    XcbReply<xcb_query_extension_reply_t> reply(
        xcb_query_extension_reply(connection_, xcb_query_extension(connection_, uint16_t(strlen(name)), name), nullptr));
    // Not cached: each call makes its own round trip.
    return reply && reply->present;
}

std::vector<uint32_t> X11Connection::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // 4096 longs covers any client list a desktop will have.
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
    // A missing property or a different format or type gives an empty list rather than values read
    // in the wrong way.
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: three windows give 12 bytes, 12 / 4 = 3 values.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::optional<std::string> X11Connection::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 8 || reply->type != type)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // Property text carries no terminating NUL, so the length comes from the reply.
    return std::string(bytes, size_t(xcb_get_property_value_length(reply.get())));
}
