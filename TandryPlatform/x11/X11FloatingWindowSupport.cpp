/*
 * Gives Qt's floating windows their X11 behaviour through Qt's own xcb connection, and does
 * nothing when the application is not on X11. The object installs itself as Qt's native event
 * filter once, on the first call that needs it. Every event first passes notePointer, which stores
 * the root position that exactPointerPosition reads later. Once watchRoot has selected
 * SubstructureNotify on the root, the filter swallows those root-child events and queues a single
 * raiseKept for each burst of restacking by other programs. Once watchCompositingSelection has
 * asked XFixes for ownership changes of _NET_WM_CM_S0, the filter passes each change to the
 * blending watchers on zero-delay timers.
 */
#include "x11/X11FloatingWindowSupport.h"

#include "desktop/SwayWorkArea.h"
#include "x11/DisplayScale.h"
#include "x11/X11Compositing.h"
#include "x11/X11ScreenSettle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A synchronous round trip with only_if_exists 0, so the server creates the atom if it is new; a
// failed request yields XCB_ATOM_NONE, which callers treat as "skip this step".
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Builds a 32-bit EWMH client message about `window` and sends it to the root with the
// substructure masks, which is how a window manager selecting SubstructureRedirect on the root
// receives it.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1,
                uint32_t d2)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 1; // from a normal application
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// Null when there is no QGuiApplication or the platform is not X11; every entry point checks for
// this and then does nothing.
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* connection)
{
    // Takes only the first screen, the one whose selection name ends in S0 below.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : XCB_NONE;
}

} // namespace

// filterEvents is guarded by filtering_, so the later calls from watchRoot and
// watchCompositingSelection never install the filter a second time.
X11FloatingWindowSupport::X11FloatingWindowSupport() { filterEvents(); }

void X11FloatingWindowSupport::filterEvents()
{
    if (filtering_ || !qtConnection())
        return;
    qGuiApp->installNativeEventFilter(this);
    filtering_ = true;
}

void X11FloatingWindowSupport::notePointer(const void* xcbEvent)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The 0x7f mask drops the bit that marks events delivered through SendEvent, so those events
    // match too.
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY) {
        // The three share their layout up to the root position.
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
        // Core events carry the root position as whole pixels.
        lastPointerPixel_ = QPointF(e->root_x, e->root_y);
        return;
    }
    if (type != XCB_GE_GENERIC)
        return;
    // Qt takes the pointer through XInput 2, whose positions are 16.16 fixed point.
    xcb_connection_t* connection = qtConnection();
    const xcb_query_extension_reply_t* xinput = connection ? xcb_get_extension_data(connection, &xcb_input_id) : nullptr;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (!xinput || !xinput->present || generic->extension != xinput->major_opcode)
        return;
    if (generic->event_type == XCB_INPUT_BUTTON_PRESS || generic->event_type == XCB_INPUT_BUTTON_RELEASE
        || generic->event_type == XCB_INPUT_MOTION) {
        const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
        // Example: a root_x of 0x00648000 is 6586368 / 65536 = 100.5 pixels.
        lastPointerPixel_ = QPointF(e->root_x / 65536.0, e->root_y / 65536.0);
    }
}

QPointF X11FloatingWindowSupport::exactPointerPosition(QPointF eventPosition) const
{
    if (!lastPointerPixel_)
        return eventPosition;
    // The stored pixel is used only when it maps to within one point of Qt's position on both
    // axes. Example: the pixel maps to (200.5, 80) and the event is at (200, 80), so the result is
    // (200.5, 80). If the event is at (210, 80), the event position is returned unchanged.
    const std::optional<Point> exact = DisplayScale::pointAtPixel({lastPointerPixel_->x(), lastPointerPixel_->y()});
    if (!exact || std::abs(exact->x - eventPosition.x()) > 1 || std::abs(exact->y - eventPosition.y()) > 1)
        return eventPosition; // another event's: Qt's own is the better guess
    return QPointF(exact->x, exact->y);
}

bool X11FloatingWindowSupport::windowSystemHasKeyboard() const
{
    xcb_connection_t* connection = qtConnection();
    // With no connection or no reply, the answer is true.
    if (!connection)
        return true;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply)
        return true;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    // No focus, or focus following the pointer, means no X window holds the keyboard.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return false;
    // Focus on a window of Tandry's own says nothing of the compositor's keyboard: the
    // grab itself may have put it there.
    const QWindowList ours = QGuiApplication::allWindows();
    // True only when the focused window is none of this program's windows that have a native
    // handle.
    return std::none_of(ours.begin(), ours.end(), [focus](const QWindow* w) { return w->handle() && w->winId() == focus; });
}

X11FloatingWindowSupport::~X11FloatingWindowSupport() = default; // the filter removes itself

void X11FloatingWindowSupport::showOnAllWorkspaces(QWidget* window)
{
    if (!window || window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        return; // override-redirect windows are on every workspace anyway
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    // Each atom costs a round trip. An atom that comes back as NONE only skips the step that needs
    // it.
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
    // EWMH's value for "every desktop".
    constexpr uint32_t allDesktops = 0xFFFFFFFF;
    constexpr uint32_t add = 1;
    if (desktop != XCB_ATOM_NONE) {
        // The property is written directly and also requested through a client message, which
        // covers both EWMH ways of setting a window's desktop.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        sendToRoot(connection, screen->root, id, desktop, allDesktops, 0, 0);
    }
    // Sent after Qt's map request on the same connection, so the window manager has taken
    // the window on when they arrive. A floating card is no task of its own: no entry in
    // task bars or pagers.
    if (state != XCB_ATOM_NONE) {
        sendToRoot(connection, screen->root, id, state, add, sticky, skipTaskbar);
        // An EWMH _NET_WM_STATE message carries at most two states, so the third state needs a
        // second message.
        sendToRoot(connection, screen->root, id, state, add, skipPager, 0);
    }
    xcb_flush(connection);
}

void X11FloatingWindowSupport::watchBlending(QObject* context, std::function<void()> changed)
{
    if (!context || !changed || !watchCompositingSelection())
        return;
    // Watchers whose context has been destroyed are pruned before the new one is added. Two
    // watchers with the same context are both kept, and both are called.
    blendingWatchers_.erase(std::remove_if(blendingWatchers_.begin(), blendingWatchers_.end(),
                                           [](const auto& watcher) { return !watcher.first; }),
                            blendingWatchers_.end());
    blendingWatchers_.emplace_back(context, std::move(changed));
}

bool X11FloatingWindowSupport::watchCompositingSelection()
{
    // A non-zero atom means the selection input has already been set up.
    if (compositingSelection_)
        return true;
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return false;
    // Without XFixes this fails, and watchBlending then registers nothing.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return false;
    // The screen whose root the other watches use.
    const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE)
        return false;
    // The same events Qt asks for on this selection, so its own watch is left as it is.
    xcb_xfixes_select_selection_input(connection, rootOf(connection), selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    filterEvents();
    compositingSelection_ = selection;
    return true;
}

bool X11FloatingWindowSupport::isCompositingChange(const void* xcbEvent) const
{
    if (!compositingSelection_)
        return false;
    xcb_connection_t* connection = qtConnection();
    const xcb_query_extension_reply_t* xfixes = connection ? xcb_get_extension_data(connection, &xcb_xfixes_id) : nullptr;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // XFixes numbers its events from first_event, so the selection notification is matched by its
    // offset from there.
    if (!xfixes || !xfixes->present || (event->response_type & 0x7f) != xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    return reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection == compositingSelection_;
}

void X11FloatingWindowSupport::setInputRegion(QWidget* window, const QRegion& region)
{
    xcb_connection_t* connection = qtConnection();
    if (!window || !connection)
        return;
    // Qt has negotiated XFixes on its connection when the server has it.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    std::vector<xcb_rectangle_t> rectangles;
    // Each rectangle of the region is narrowed to X's 16-bit fields. An empty region gives an
    // empty input shape, so the window receives no pointer input.
    for (const QRect& r : region)
        rectangles.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    const xcb_xfixes_region_t shape = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, shape, uint32_t(rectangles.size()), rectangles.data());
    constexpr uint8_t inputShapeKind = 2; // the Shape extension's ShapeInput
    xcb_xfixes_set_window_shape_region(connection, xcb_window_t(window->winId()), inputShapeKind, 0, 0, shape);
    // The server copies the region into the window's input shape, so the region can be destroyed
    // at once.
    xcb_xfixes_destroy_region(connection, shape);
    xcb_flush(connection);
}

bool X11FloatingWindowSupport::blendsTranslucentWindows() const { return X11Compositing::isActive(); }

void X11FloatingWindowSupport::keepAbove(QWidget* window)
{
    // Without a root watch, keepAbove records nothing.
    if (!window || !watchRoot())
        return;
    // Destroyed entries and any earlier entry for the same window are dropped before the append.
    // The window therefore ends up last, the top of the stack raiseKept builds.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [window](const QPointer<QWidget>& w) { return !w || w == window; }),
                kept_.end());
    kept_.emplace_back(window);
}

bool X11FloatingWindowSupport::watchRoot()
{
    if (watching_)
        return true;
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return false;
    const xcb_window_t root = rootOf(connection);
    // Added to what Qt selects on the root already, never in place of it.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
    if (!attributes)
        return false;
    // your_event_mask is this connection's own selection, and a new mask replaces it entirely.
    // OR-ing in SubstructureNotify keeps every event Qt already selects.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(attributes);
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    filterEvents();
    watching_ = true;
    return true;
}

// A linear scan of all of Qt's windows on each call.
bool X11FloatingWindowSupport::isOwnWindow(uint32_t window) const
{
    for (const QWindow* own : QGuiApplication::allWindows())
        if (own->handle() && uint32_t(own->winId()) == window)
            return true;
    return false;
}

bool X11FloatingWindowSupport::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Only xcb events are examined; anything else passes through to Qt.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Every xcb event is noted here, including the ones returned unconsumed below.
    notePointer(event);
    if (isCompositingChange(event)) {
        // Later, out of Qt's event handling; Qt sees the event as well.
        for (const auto& [context, changed] : blendingWatchers_)
            if (context)
                QTimer::singleShot(0, context.data(), changed);
        // Returning false lets Qt handle the selection change too.
        return false;
    }
    if (!watching_)
        return false;
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        break;
    default:
        return false;
    }
    // All of these start with the window the event was selected on, then the one it is about
    // (a create notification names the parent first, in the same place).
    const auto* notify = reinterpret_cast<const xcb_map_notify_event_t*>(event);
    xcb_connection_t* connection = qtConnection();
    // Only events about the root's children, selected through the root, go further.
    // StructureNotify on the root itself (window equals event) stays with Qt.
    if (!connection || notify->event != rootOf(connection) || notify->window == notify->event)
        return false; // what Qt selected itself: its to handle
    // Selected here: Qt must not see them (it would take a child's configuration for a
    // change of the screens).
    bool raisesAnother = false;
    // A map or configure of a managed window may place it above the kept windows, and a circulate
    // may do so only when it goes on top. The other types are swallowed without a raise.
    if (type == XCB_MAP_NOTIFY)
        raisesAnother = !notify->override_redirect;
    else if (type == XCB_CONFIGURE_NOTIFY)
        raisesAnother = !reinterpret_cast<const xcb_configure_notify_event_t*>(event)->override_redirect;
    else if (type == XCB_CIRCULATE_NOTIFY)
        raisesAnother = reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->place == XCB_PLACE_ON_TOP;
    // This program's windows, which include those raiseKept restacks, never queue a raise, so
    // raising does not trigger itself.
    if (raisesAnother && !raiseQueued_ && !isOwnWindow(notify->window)) {
        // Once for a burst of restacking, after the window manager is done.
        raiseQueued_ = true;
        // The zero-delay timer runs after the pending events have been handled, and raiseQueued_
        // stops any further event from queueing a second call.
        QTimer::singleShot(0, this, [this] { raiseKept(); });
    }
    return true;
}

void X11FloatingWindowSupport::raiseKept()
{
    // Cleared first, so restacking that comes in after this call can queue the next raise.
    raiseQueued_ = false;
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return;
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [](const QPointer<QWidget>& w) { return !w; }), kept_.end());
    const auto raise = [connection](QWidget* window) {
        // Hidden windows and windows that have no native window yet are skipped, because winId()
        // would create a native window.
        if (!window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
            return;
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // Stack mode Above with no sibling puts the window at the top of the stack.
        xcb_configure_window(connection, xcb_window_t(window->winId()), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    };
    // Raised in list order, so the last window passed to keepAbove ends up highest.
    for (const QPointer<QWidget>& window : kept_)
        raise(window);
    // The program's other unmanaged windows (the picker, the area frame) keep their place
    // above these.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)
            && std::find(kept_.begin(), kept_.end(), window) == kept_.end())
            raise(window);
    xcb_flush(connection);
}

void X11FloatingWindowSupport::whenScreenSettled(QObject* context, std::function<bool()> gone,
                                                 std::function<void()> settled)
{
    new X11ScreenSettle(std::move(gone), std::move(settled), context);
}

namespace {

// Qt keeps a screen's top-left in X pixels and measures from there in points.
QRect screenInXPixels(const QScreen* screen, double k)
{
    // Example: a geometry of (1920, 0, 1280x720) with k = 1.5 gives (1920, 0, 1920x1080).
    const QRect g = screen->geometry();
    return QRect(g.topLeft(), QSize(qRound(g.width() * k), qRound(g.height() * k)));
}

QRect xPixelsToPoints(const QScreen* screen, double k, const QRect& r)
{
    const QRect g = screen->geometry();
    // This is the inverse of screenInXPixels, measured from the screen's origin. Example: (1920,
    // 30, 1920x1050) with k = 1.5 gives (1920, 20, 1280x700).
    return QRect(QPoint(g.x() + qRound((r.x() - g.x()) / k), g.y() + qRound((r.y() - g.y()) / k)),
                 QSize(qRound(r.width() / k), qRound(r.height() / k)));
}

// A ratio that is not positive counts as 1, which keeps the divisions above finite.
double ratioOf(const QScreen* screen) { return screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1; }

} // namespace

QRect X11FloatingWindowSupport::workArea(const QScreen* screen) const
{
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    // An available geometry that differs from the full geometry means the window manager published
    // a work area.
    if (available != screen->geometry())
        return available; // the window manager's own word
    const double k = ratioOf(screen);
    const std::optional<QRect> free = SwayWorkArea::of(screenInXPixels(screen, k));
    // When sway's layout gives no free area, the result is the full available geometry.
    return free ? xPixelsToPoints(screen, k, *free) : available;
}

QRect X11FloatingWindowSupport::trayItemFrame(const QScreen* screen) const
{
    if (!screen || screen->availableGeometry() != screen->geometry())
        return {}; // not sway, which names no work area
    const double k = ratioOf(screen);
    const QRect output = screenInXPixels(screen, k);
    const std::optional<QRect> free = SwayWorkArea::of(output);
    // The tray is looked up only once a free area is known. Otherwise the result is an empty
    // QRect.
    const std::optional<QRect> tray = free ? SwayWorkArea::trayEnd(output, *free) : std::nullopt;
    return tray ? xPixelsToPoints(screen, k, *tray) : QRect();
}
