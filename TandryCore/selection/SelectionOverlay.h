#pragma once

#include "control/RecorderWindows.h"
#include "selection/SelectionResult.h"
#include "selection/WindowCandidates.h"
#include "settings/CaptureOptions.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OverlayWindow;
class QScreen;

// The picker: one full-screen OverlayWindow per display, all drawing from the picking state
// held here (mode, window list, pointer, the rectangle being dragged), until the user picks
// a display, a window or an area, or cancels. Made for one pick; main thread only.
//
// Coordinates are Qt's global ones (logical pixels, y down). A rectangle contains the points
// from its left and top edges up to, not including, its right and bottom edges, so a
// pointer on the last pixel column of a display is on that display and the next column
// belongs to its neighbour.
class SelectionOverlay final : public QObject, public SelectionOverlayWindow {
    Q_OBJECT
public:
    // How the desktop shows through the dimming. `live`: the windows are translucent and a
    // compositing manager blends them over whatever is beneath. `frozen`: without one the X
    // server shows a translucent window's own pixels (black where it is clear), so each
    // window first paints a picture of its display taken just before it appeared.
    enum class Backdrop { live, frozen };

    // `candidates`: front-most first; only window mode uses them (pass
    // WindowCandidates::current(...) there and nothing otherwise).
    SelectionOverlay(CaptureMode mode, QList<WindowCandidate> candidates, Backdrop backdrop = Backdrop::frozen);
    ~SelectionOverlay() override;

    // Covers every display and takes the keyboard and the pointer; a later call replaces
    // the completion and covers the displays again.
    void begin(std::function<void(std::optional<SelectionResult>)> completion) override;
    // Hides the windows, then runs the completion with `result` if it has not run yet.
    // The overlay may be destroyed by the completion; nothing here touches it afterwards.
    void finish(std::optional<SelectionResult> result) override;
    // Every view draws again.
    void refresh();

    // The picking input, in global coordinates: where the pointer was at each event.
    void mouseDown(QPointF at);
    void mouseDragged(QPointF to);
    void mouseUp(QPointF at);
    // A move without a button: the highlight follows the pointer.
    void mouseMoved(QPointF to);

    CaptureMode mode() const { return mode_; }
    const QList<WindowCandidate>& candidates() const { return candidates_; }
    QPointF mouse() const { return mouse_; }
    std::optional<QPointF> dragStart() const { return dragStart_; }
    std::optional<QRectF> dragRect() const { return dragRect_; }
    // One per display, primary first; empty before `begin` and after `finish`.
    QList<OverlayWindow*> windows() const;

    // The window that takes the keyboard and the pointer: the one under the pointer when
    // it appears, later the one the pointer enters.
    void makeKey(OverlayWindow* window);

    // The displays, primary first.
    static QList<QScreen*> screens();
    // The first display whose geometry contains `point`, or nullptr.
    static QScreen* screenAt(QPointF point);
    static bool contains(const QRectF& rect, QPointF point);
    // The first candidate (front-most) containing `point`.
    const WindowCandidate* candidateAt(QPointF point) const;
    // The display showing the largest part of `frame`; ties go to the earlier display.
    static QScreen* screenShowingMostOf(const QRectF& frame);

private:
    void releaseWindows();

    CaptureMode mode_;
    QList<WindowCandidate> candidates_;
    Backdrop backdrop_;
    std::vector<std::unique_ptr<OverlayWindow>> windows_;
    std::function<void(std::optional<SelectionResult>)> completion_;
    QPointF mouse_;
    std::optional<QPointF> dragStart_;
    std::optional<QRectF> dragRect_;
    // The display where the current drag began; null when it began outside every display.
    QPointer<QScreen> dragScreen_;
};
