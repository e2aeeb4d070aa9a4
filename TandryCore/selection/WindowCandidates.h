#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>

class CaptureService;
struct ShareableContent;

// A window the picker offers in window mode.
struct WindowCandidate {
    uint32_t id = 0; // the X window of the client
    // The window as the user sees it (title bar and border included, a drawn shadow not),
    // which is also what a recording of it shows; Qt's global coordinates (logical pixels,
    // y down), like the picker's windows.
    QRectF frame;
    QString title;   // "Application — Name", or the application alone when the window has no name

    friend bool operator==(const WindowCandidate&, const WindowCandidate&) = default;
};

// The windows of other programs that can be picked, front-most first; no instances.
//
// Kept: on screen, on the normal layer, owned by another process, at least 60 × 40 points
// and at least 5 % opaque. A process that did not give its id is never taken for this one.
struct WindowCandidates {
    WindowCandidates() = delete;

    static constexpr double minimumWidth = 60;
    static constexpr double minimumHeight = 40;
    static constexpr double minimumAlpha = 0.05;

    // `content`'s window frames are in points relative to the top-left of its primary
    // display; the candidates' are moved to the root window's origin, which is where Qt's
    // global coordinates start (a display's top-left is the same there in points and pixels).
    static QList<WindowCandidate> from(const ShareableContent& content, int64_t ownProcessID);

    // The windows on screen now, read from `service`; empty when it cannot say.
    static QList<WindowCandidate> current(CaptureService& service, int64_t ownProcessID);

    // `application`, or `application` + " — " + `name` when the window has a name.
    static QString title(const QString& application, const QString& name);
};
