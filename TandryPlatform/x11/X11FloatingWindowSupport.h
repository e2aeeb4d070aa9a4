#pragma once

#include "windows/FloatingWindowSupport.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Puts floating windows on every workspace through the window manager (EWMH): desktop
// 0xFFFFFFFF and the sticky state. Keeps unmanaged (override-redirect) floating windows on
// top: it watches the root window's children, and when the window manager maps or restacks
// a window of another program above them (a window manager that raises frames to the very
// top of the stack), raises them again. Windows of this program and other programs'
// unmanaged windows (their menus and tool tips) are left where they are. Does nothing off
// X11. Remembers where the last pointer event happened, in the server's exact pixels.
class X11FloatingWindowSupport : public QObject, public FloatingWindowSupport, public QAbstractNativeEventFilter {
public:
    X11FloatingWindowSupport();
    ~X11FloatingWindowSupport() override;

    void showOnAllWorkspaces(QWidget* window) override;
    void keepAbove(QWidget* window) override;
    // Whether a compositing manager runs now.
    bool blendsTranslucentWindows() const override;
    // Through the owner of the compositing manager's selection (XFixes); nothing without
    // XFixes.
    void watchBlending(QObject* context, std::function<void()> changed) override;
    // Through the window's input shape (XFixes); nothing without XFixes.
    void setInputRegion(QWidget* window, const QRegion& region) override;
    // From the root position of the last pointer event that reached the program, when it
    // is the same place as `eventPosition` to within a point.
    QPointF exactPointerPosition(QPointF eventPosition) const override;
    // Qt's available geometry where the window manager gives one; on sway, which gives its
    // X11 windows none, the part of the output its bars leave free.
    QRect workArea(const QScreen* screen) const override;
    // On sway: the right end of the bar, where swaybar draws its tray.
    QRect trayItemFrame(const QScreen* screen) const override;
    // From the X server's input focus: another program's X window has it. None (or the
    // pointer's root) when no X window has it, as under a compositor whose own Wayland
    // window, or nothing, is focused.
    bool windowSystemHasKeyboard() const override;
    // Waits for the screen's drawing to settle (X11ScreenSettle).
    void whenScreenSettled(QObject* context, std::function<bool()> gone, std::function<void()> settled) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool watchRoot();
    bool watchCompositingSelection();
    // Whether `xcbEvent` says the compositing selection changed hands.
    bool isCompositingChange(const void* xcbEvent) const;
    void filterEvents();
    void notePointer(const void* xcbEvent);
    bool isOwnWindow(uint32_t window) const;
    void raiseKept();

    // Bottom to top: the last one shown goes on top.
    std::vector<QPointer<QWidget>> kept_;
    bool watching_ = false;
    bool raiseQueued_ = false;
    bool filtering_ = false;
    std::optional<QPointF> lastPointerPixel_; // root pixels
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> blendingWatchers_;
    uint32_t compositingSelection_ = 0; // the atom, once watched
};
