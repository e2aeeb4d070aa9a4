/*
 * Runs one pick of a display, a window or an area. begin photographs each display when the
 * backdrop is frozen, opens an OverlayWindow per display and gives the keyboard and pointer to the
 * one under the pointer. The views then feed pointer events back through mouseMoved, mouseDown,
 * mouseDragged and mouseUp, which update the shared pointer and drag state and call refresh so
 * every view repaints. A qualifying press, or a large enough release in area mode, calls finish,
 * which hides the windows, defers their deletion and calls the completion at most once.
 */
#include "selection/SelectionOverlay.h"

#include "pipeline/CaptureGeometry.h"
#include "selection/OverlayView.h"
#include "selection/OverlayWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

// An empty intersection counts as no area at all.
double area(const QRectF& rect) { return rect.isEmpty() ? 0 : rect.width() * rect.height(); }

} // namespace

SelectionOverlay::SelectionOverlay(CaptureMode mode, QList<WindowCandidate> candidates, Backdrop backdrop)
    : mode_(mode), candidates_(std::move(candidates)), backdrop_(backdrop), mouse_(QCursor::pos())
{
}

SelectionOverlay::~SelectionOverlay() { releaseWindows(); }

QList<QScreen*> SelectionOverlay::screens()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    // removeOne fails when the primary screen is not in the list, and then nothing is prepended.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    return screens;
}

bool SelectionOverlay::contains(const QRectF& rect, QPointF point)
{
    // Half-open, so a point on the shared edge of two side-by-side displays belongs only to the
    // right or lower one; a rectangle with no width or height contains nothing.
    return rect.width() > 0 && rect.height() > 0 && point.x() >= rect.left() && point.x() < rect.right()
        && point.y() >= rect.top() && point.y() < rect.bottom();
}

QScreen* SelectionOverlay::screenAt(QPointF point)
{
    // Screens are tried primary first, so where displays overlap the primary one wins.
    for (QScreen* screen : screens())
        if (contains(screen->geometry(), point))
            return screen;
    return nullptr;
}

const WindowCandidate* SelectionOverlay::candidateAt(QPointF point) const
{
    // The first containing candidate wins, so the list's order decides which of two overlapping
    // windows is picked.
    for (const WindowCandidate& candidate : candidates_)
        if (contains(candidate.frame, point))
            return &candidate;
    return nullptr;
}

QScreen* SelectionOverlay::screenShowingMostOf(const QRectF& frame)
{
    const QList<QScreen*> list = screens();
    if (list.isEmpty())
        return QGuiApplication::primaryScreen();
    // Ties keep the earlier screen, so a frame on no display at all, where every area is 0, goes
    // to the primary one.
    QScreen* best = list.first();
    double bestArea = area(QRectF(best->geometry()).intersected(frame));
    for (QScreen* screen : list.mid(1)) {
        const double shown = area(QRectF(screen->geometry()).intersected(frame));
        if (shown > bestArea) {
            best = screen;
            bestArea = shown;
        }
    }
    return best;
}

QList<OverlayWindow*> SelectionOverlay::windows() const
{
    QList<OverlayWindow*> list;
    for (const auto& window : windows_)
        list.append(window.get());
    return list;
}

void SelectionOverlay::begin(std::function<void(std::optional<SelectionResult>)> completion)
{
    completion_ = std::move(completion);
    // Closes any windows left from an earlier begin.
    releaseWindows();
    const QList<QScreen*> list = screens();
    // Pictures first: once a window is up it would be in the next display's picture.
    std::vector<QPixmap> backdrops;
    for (QScreen* screen : list)
        backdrops.push_back(backdrop_ == Backdrop::frozen ? screen->grabWindow(0) : QPixmap());
    for (qsizetype i = 0; i < list.size(); ++i) {
        auto window = std::make_unique<OverlayWindow>(list[i], this, backdrops[size_t(i)]);
        window->orderFront();
        windows_.push_back(std::move(window));
    }

    QScreen* underPointer = screenAt(QCursor::pos());
    OverlayWindow* key = nullptr;
    for (const auto& window : windows_)
        if (window->targetScreen() == underPointer) {
            key = window.get();
            break;
        }
    // A pointer off every display leaves the keyboard with the first window, the primary
    // display's.
    if (!key && !windows_.empty())
        key = windows_.front().get();
    if (key)
        makeKey(key);
    refresh();
}

void SelectionOverlay::makeKey(OverlayWindow* window)
{
    // Skipped while this window holds the grabs or another one does; the retries run inside the
    // window itself.
    if (!window || window->hasGrabs())
        return;
    for (const auto& other : windows_)
        if (other.get() != window && other->hasGrabs())
            return; // the grabbing window already gets every event
    window->makeKey();
}

void SelectionOverlay::finish(std::optional<SelectionResult> result)
{
    // The completion is taken out first, so a second finish, or one from the destructor, has
    // nothing to call.
    auto completion = std::exchange(completion_, nullptr);
    releaseWindows();
    if (completion)
        completion(std::move(result));
}

void SelectionOverlay::releaseWindows()
{
    // Finish usually runs inside one of these windows' own event handlers: hide them now,
    // delete them once that handler has returned.
    std::vector<std::unique_ptr<OverlayWindow>> windows = std::move(windows_);
    // A moved-from vector is valid but unspecified; clearing makes it surely empty.
    windows_.clear();
    for (auto& window : windows)
        window->orderOut();
    for (auto& window : windows)
        window.release()->deleteLater();
}

void SelectionOverlay::refresh()
{
    for (const auto& window : windows_)
        window->view()->update();
}

void SelectionOverlay::mouseMoved(QPointF to)
{
    mouse_ = to;
    refresh();
}

void SelectionOverlay::mouseDown(QPointF at)
{
    mouse_ = at;
    switch (mode_) {
    case CaptureMode::display:
        // A press outside every display does nothing.
        if (QScreen* screen = screenAt(at))
            finish(SelectionResult::display(screen));
        return;
    case CaptureMode::window:
        if (const WindowCandidate* candidate = candidateAt(at)) {
            const uint32_t id = candidate->id;
            finish(SelectionResult::window(id, screenShowingMostOf(candidate->frame)));
        }
        return;
    case CaptureMode::area:
        dragStart_ = at;
        // The drag is tied to the display pressed on; a press outside every display leaves that
        // null, and the drags that follow are ignored.
        dragScreen_ = screenAt(at);
        dragRect_.reset();
        return;
    }
}

void SelectionOverlay::mouseDragged(QPointF to)
{
    mouse_ = to;
    if (mode_ != CaptureMode::area || !dragStart_ || !dragScreen_)
        return;
    // Only the far corner is kept on the display; the start is where the user pressed.
    const QRectF frame = dragScreen_->geometry();
    // Clamps the far corner to the display: on one spanning x 0 to 1920, a pointer at 2000 gives
    // 1920 and one at −5 gives 0.
    const double x = std::min(frame.x() + frame.width(), std::max(to.x(), frame.x()));
    const double y = std::min(frame.y() + frame.height(), std::max(to.y(), frame.y()));
    // Edges on whole pixels of the display, which whole points are not at a fractional scale.
    const Rect r = CaptureGeometry::normalizedSelection({dragStart_->x(), dragStart_->y()}, {x, y},
                                                        {frame.x(), frame.y()}, dragScreen_->devicePixelRatio());
    dragRect_ = QRectF(r.x, r.y, r.width, r.height);
    refresh();
}

void SelectionOverlay::mouseUp(QPointF)
{
    if (mode_ != CaptureMode::area)
        return;
    // Cleared first, so later drags without a new press are ignored.
    dragStart_.reset();
    // A rectangle shorter than the minimum on either side is dropped and the pick goes on.
    if (dragRect_ && dragScreen_ && dragRect_->width() >= CaptureGeometry::minimumSelectionSide
        && dragRect_->height() >= CaptureGeometry::minimumSelectionSide) {
        finish(SelectionResult::area(dragScreen_, *dragRect_));
        return;
    }
    dragRect_.reset();
    refresh();
}
