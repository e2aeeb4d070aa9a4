/*
 * Gathers the displays, windows and applications an X server shows into one ShareableContent.
 * readDisplays asks RandR for monitors, or takes the whole screen when it gets none. It puts the
 * primary first, converts each native pixel frame to points at its scale, and expresses that frame
 * in bottom-left global coordinates relative to the primary. read reuses those display scales and
 * walks the stacking list from top to bottom, describing each window through describeWindow and
 * layerOf. It also collects one application name per process ID.
 */
#include "x11/X11ShareableContent.h"

#include "x11/DisplayScale.h"
#include "x11/X11Connection.h"
#include "x11/X11WindowFrame.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Displays come out primary first, and the primary's point frame is the reference for every
// display's frame, so the partition must happen before any frame is computed.
std::vector<CaptureDisplay> readDisplays(X11Connection& x, const X11ShareableContent::ScaleLookup& scaleOf)
{
    std::vector<CaptureDisplay> displays;
    // The final argument 1 asks for active monitors only. A failed request leaves `monitors`
    // empty, and the screen fallback below takes over.
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            CaptureDisplay d;
            d.displayID = m->name; // the monitor's name atom: stable while it exists
            // A name that can't be read leaves `d.name` empty, and that empty name is still what
            // `scaleOf` receives.
            XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), m->name), nullptr));
            if (name)
                d.name.assign(xcb_get_atom_name_name(name.get()), size_t(xcb_get_atom_name_name_length(name.get())));
            d.nativeFrame = {double(m->x), double(m->y), double(m->width), double(m->height)};
            d.isPrimary = m->primary;
            displays.push_back(d);
        }
    }
    // When x.screen() is null nothing is added here, and the function returns an empty list.
    if (displays.empty() && x.screen()) {
        // No RandR monitors: the whole screen is one display.
        CaptureDisplay d;
        d.displayID = 1;
        d.name = "screen";
        d.nativeFrame = {0, 0, double(x.screen()->width_in_pixels), double(x.screen()->height_in_pixels)};
        d.isPrimary = true;
        displays.push_back(d);
    }
    // When RandR marks no monitor as primary, the first one listed becomes primary, so front()
    // below is always a primary display.
    if (std::none_of(displays.begin(), displays.end(), [](const auto& d) { return d.isPrimary; }) && !displays.empty())
        displays.front().isPrimary = true;
    // Being stable, the partition keeps the RandR order among the rest: monitors A, B (primary), C
    // become B, A, C.
    std::stable_partition(displays.begin(), displays.end(), [](const auto& d) { return d.isPrimary; });
    if (displays.empty())
        return displays;
    for (auto& d : displays) {
        // A missing lookup, or a result that is NaN, infinite, zero or negative, leaves the
        // display at scale 1.
        const double scale = scaleOf ? scaleOf(d.name, d.nativeFrame) : 1;
        d.pointPixelScale = std::isfinite(scale) && scale > 0 ? scale : 1;
    }
    const Rect primary = DisplayScale{displays.front().nativeFrame, displays.front().pointPixelScale}.pointFrame();
    for (auto& d : displays)
        d.frame = X11ShareableContent::globalFrame(DisplayScale{d.nativeFrame, d.pointPixelScale}.pointFrame(), primary);
    return displays;
}

// The first recognised type in _NET_WM_WINDOW_TYPE decides the layer; types [UTILITY, DOCK] give
// dock. Only when no type is recognised can _NET_WM_STATE_ABOVE lift the window above normal ones.
int layerOf(X11Connection& x, xcb_window_t w)
{
    const auto types = x.cardinals(w, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    for (xcb_atom_t type : types) {
        if (type == x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
            return CaptureWindow::desktop;
        if (type == x.atom("_NET_WM_WINDOW_TYPE_DOCK"))
            return CaptureWindow::dock;
        if (type == x.atom("_NET_WM_WINDOW_TYPE_MENU") || type == x.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")
            || type == x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"))
            return CaptureWindow::menu;
        if (type == x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"))
            return CaptureWindow::notification;
        if (type == x.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"))
            return CaptureWindow::tooltip;
    }
    const auto states = x.cardinals(w, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    if (std::find(states.begin(), states.end(), x.atom("_NET_WM_STATE_ABOVE")) != states.end())
        return CaptureWindow::above;
    return CaptureWindow::normal;
}

// Gives nothing when the window's attributes or frame can't be read, which is how windows
// destroyed during the walk are skipped.
std::optional<CaptureWindow> describeWindow(X11Connection& x, xcb_window_t w, const std::vector<DisplayScale>& scales)
{
    auto attributesCookie = xcb_get_window_attributes(x.get(), w);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(x.get(), attributesCookie, nullptr));
    // The window as the user sees it: title bar and border included, a drawn shadow not.
    const std::optional<X11WindowFrame> seen = X11WindowFrame::read(x, w);
    if (!attributes || !seen) // gone meanwhile
        return std::nullopt;

    CaptureWindow window;
    window.windowID = w;
    // In points from the primary display's top-left, which is where it is in pixels too.
    const Rect pixels{double(seen->visible.x), double(seen->visible.y), double(seen->visible.width),
                      double(seen->visible.height)};
    // The whole window is converted at the one scale of the display that shows most of it, even
    // when it straddles monitors of different scales.
    const Rect points = DisplayScale::showingMostOf(scales, pixels).toPoints(pixels);
    // With no displays, the offset is zero.
    const Rect primary = scales.empty() ? Rect{} : scales.front().nativeFrame;
    // Unlike display frames, window frames keep y growing downward.
    window.frame = {points.x - primary.x, points.y - primary.y, points.width, points.height};
    window.layer = layerOf(x, w);
    const auto opacity = x.cardinals(w, x.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL);
    // A value of 0xffffffff means opaque, so 0x7fffffff gives about 0.5. A window without the
    // property counts as opaque.
    window.alpha = opacity.empty() ? 1.0 : double(opacity.front()) / 0xffffffffu;
    const auto pid = x.cardinals(w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // Zero stands for an unknown process, and read() leaves such windows out of the application
    // list.
    window.processID = pid.empty() ? 0 : int64_t(pid.front());
    // WM_CLASS is "instance\0Class\0"; the class names the application.
    if (auto wmClass = x.text(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // For "xterm\0XTerm\0", cls becomes "XTerm". An empty class falls back to the instance
        // part, and a value with no NUL is used whole.
        const auto first = wmClass->find('\0');
        std::string cls = first == std::string::npos ? *wmClass : wmClass->substr(first + 1);
        cls = cls.substr(0, cls.find('\0'));
        window.applicationName = cls.empty() ? wmClass->substr(0, first) : cls;
    }
    // The UTF-8 _NET_WM_NAME is preferred; the older WM_NAME is read only when it is absent.
    window.title = x.text(w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
    if (!window.title)
        window.title = x.text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    const auto states = x.cardinals(w, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    const bool hidden = std::find(states.begin(), states.end(), x.atom("_NET_WM_STATE_HIDDEN")) != states.end();
    // A mapped window that the window manager marks hidden still counts as off screen.
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
    return window;
}

} // namespace

// Flips y about the primary's bottom edge. With primary {0,0,1920,1080}, the rectangle
// {100,80,400,300} becomes {100, 1080−380 = 700, 400, 300}.
Rect X11ShareableContent::globalFrame(const Rect& points, const Rect& primaryPoints)
{
    const double primaryBottom = primaryPoints.y + primaryPoints.height;
    return {points.x - primaryPoints.x, primaryBottom - (points.y + points.height), points.width, points.height};
}

// An unreachable connection gives an empty list, without any error text.
std::vector<CaptureDisplay> X11ShareableContent::readDisplays(X11Connection& x, const ScaleLookup& scaleOf)
{
    return x.ok() ? ::readDisplays(x, scaleOf) : std::vector<CaptureDisplay>{};
}

// `error` is written only when the connection is down. Later failures just leave fewer windows.
std::optional<ShareableContent> X11ShareableContent::read(X11Connection& x, std::string* error, const ScaleLookup& scaleOf)
{
    if (!x.ok()) {
        if (error)
            *error = "The X display can't be reached.";
        return std::nullopt;
    }
    ShareableContent content;
    content.displays = readDisplays(x, scaleOf);
    // The scales keep the displays' primary-first order, so describeWindow can take scales.front()
    // as the primary.
    std::vector<DisplayScale> scales;
    for (const CaptureDisplay& d : content.displays)
        scales.push_back({d.nativeFrame, d.pointPixelScale});

    // Bottom-to-top from the window manager; the root's children when there is none.
    std::vector<uint32_t> stacking = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    // xcb_query_tree lists children bottom-most first, which matches the order of the stacking
    // property.
    if (stacking.empty()) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    // emplace never overwrites, so each process keeps the name of its topmost window. The map also
    // hands out applications sorted by process ID.
    std::map<int64_t, std::string> applications;
    // Walking in reverse makes content.windows run front to back.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        auto window = describeWindow(x, *it, scales);
        if (!window)
            continue;
        if (window->processID != 0)
            applications.emplace(window->processID, window->applicationName);
        content.windows.push_back(std::move(*window));
    }
    for (const auto& [pid, name] : applications)
        content.applications.push_back({pid, name});
    return content;
}
