/*
 * Turns the capture service's window list into the picker's candidates. `current` asks the service
 * for its shareable content and hands it to `from`, which drops the windows that fail each test,
 * shifts the rest into global coordinates and names them through `title`. The kept windows stay in
 * the order `content.windows` lists them.
 */
#include "selection/WindowCandidates.h"

#include "pipeline/CaptureStream.h"
#include "pipeline/ShareableContent.h"

QList<WindowCandidate> WindowCandidates::from(const ShareableContent& content, int64_t ownProcessID)
{
    // Stays at (0, 0) when there are no displays, so frames then pass through unshifted; e.g. a
    // first display whose native frame starts at (1920, 0) turns a window at (10, 20) into one at
    // (1930, 20).
    QPointF rootOrigin;
    if (!content.displays.empty())
        rootOrigin = QPointF(content.displays.front().nativeFrame.x, content.displays.front().nativeFrame.y);

    QList<WindowCandidate> candidates;
    for (const CaptureWindow& window : content.windows) {
        if (!window.isOnScreen || window.layer != CaptureWindow::normal)
            continue;
        // A process id of 0 never counts as a match, so such a window is kept even when
        // `ownProcessID` is also 0.
        if (window.processID != 0 && window.processID == ownProcessID)
            continue;
        if (window.windowID == 0)
            continue;
        const Rect& b = window.frame;
        // Size comes from the edges, so a window 59 wide is dropped even if it is tall.
        if (b.maxX() - b.minX() < minimumWidth || b.maxY() - b.minY() < minimumHeight)
            continue;
        if (window.alpha < minimumAlpha)
            continue;
        const QRectF frame(b.minX() + rootOrigin.x(), b.minY() + rootOrigin.y(), b.maxX() - b.minX(), b.maxY() - b.minY());
        candidates.append({window.windowID, frame,
                           title(QString::fromStdString(window.applicationName),
                                 QString::fromStdString(window.title.value_or(std::string())))});
    }
    return candidates;
}

QList<WindowCandidate> WindowCandidates::current(CaptureService& service, int64_t ownProcessID)
{
    const std::optional<ShareableContent> content = service.shareableContent(nullptr);
    // No content gives an empty list rather than an error.
    if (!content)
        return {};
    return from(*content, ownProcessID);
}

QString WindowCandidates::title(const QString& application, const QString& name)
{
    if (name.isEmpty())
        return application;
    return application + QStringLiteral(" \u2014 ") + name;
}
