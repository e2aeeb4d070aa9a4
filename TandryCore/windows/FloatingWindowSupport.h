#pragma once

#include <QPointF>

#include <functional>

class QObject;
class QRect;
class QRegion;
class QScreen;
class QWidget;

// What floating windows need from the desktop beyond Qt's own window flags: staying on
// every workspace, staying above the windows the window manager stacks, and knowing whether
// translucency works. The platform layer installs one at start-up; without one the windows
// simply stay on the workspace where they were shown, where the window manager puts them.
class FloatingWindowSupport {
public:
    virtual ~FloatingWindowSupport() = default;

    // Called after `window` is shown (mapped): puts it on every workspace and out of task
    // bars and pagers. A repeat call must be harmless.
    virtual void showOnAllWorkspaces(QWidget* window) = 0;

    // Called after a window that bypasses the window manager is shown: keeps it above every
    // window the window manager raises or maps later, a focused full-screen one included,
    // for as long as it is shown. A repeat call must be harmless.
    virtual void keepAbove(QWidget* window) { (void)window; }

    // Whether the desktop blends translucent windows with what lies beneath them. Without
    // that their clear pixels show black, so a window must be cut to what it draws.
    virtual bool blendsTranslucentWindows() const { return true; }

    // Runs `changed` in a later event-loop step each time blendsTranslucentWindows() may
    // have changed (a compositing manager started or stopped), for as long as `context`
    // lives: a window that stays up redoes its shape.
    virtual void watchBlending(QObject* context, std::function<void()> changed)
    {
        (void)context;
        (void)changed;
    }

    // Makes `window` take pointer events only inside `region` (in the window's device
    // pixels, from its top-left corner); presses elsewhere in it reach whatever lies beneath.
    // Called after the native window exists; again after it changes size.
    virtual void setInputRegion(QWidget* window, const QRegion& region)
    {
        (void)window;
        (void)region;
    }

    // Where the pointer event being handled happened, in Qt's global points but to the
    // pixel: Qt rounds event positions to whole points, which on a scaled display is up to
    // half a point (a pixel or more) off. `eventPosition` is the event's own position, and
    // the answer when the desktop cannot say better.
    virtual QPointF exactPointerPosition(QPointF eventPosition) const { return eventPosition; }

    // Runs `settled` once, in a later event-loop step and unless `context` goes first, when
    // the screen no longer shows the program's windows just hidden: `gone` answers true and
    // the windows they covered have drawn themselves again (or a short while has passed).
    // A picture of the screen taken then shows the desktop alone. By default at the next step.
    virtual void whenScreenSettled(QObject* context, std::function<bool()> gone, std::function<void()> settled);

    // The part of `screen` free of the desktop's bars and docks, in Qt's global points:
    // Qt's available geometry unless the desktop tells it better.
    virtual QRect workArea(const QScreen* screen) const;
    // The installed support's work area of `screen`, else Qt's available geometry; empty
    // without a screen.
    static QRect workAreaOf(const QScreen* screen);

    // Where the tray item is on `screen`, in Qt's global points, when the tray itself does
    // not say (a tray spoken to over D-Bus) but the desktop's layout does; empty otherwise.
    virtual QRect trayItemFrame(const QScreen* screen) const;

    // Whether keys typed now reach the window system Tandry's windows live on, so that a
    // keyboard grab there hears them. Under a Wayland compositor Xwayland gets keys only
    // while one of its windows has the focus. Yes by default.
    virtual bool windowSystemHasKeyboard() const { return true; }

    // The installed support, or nullptr. Not owned.
    static FloatingWindowSupport* installed();
    static void install(FloatingWindowSupport* support);
};
