/*
 * Places and drives the recording HUD: the constructor wraps the view in a glass window that never
 * takes the keyboard, sends its pause, stop and discard presses to the recorder, and refreshes its
 * paused state and elapsed time on every phase or elapsed change. showOn centres the card
 * horizontally on the work area, bottomGap above its bottom; later size changes regrow it about
 * its current centre.
 */
#include "GlassHudWindow.h"

#include "control/RecorderController.h"
#include "views/RecordingHUDView.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

#include <QPointer>
#include <QScreen>

GlassHudWindow::GlassHudWindow(RecorderController& recorder) : recorder_(recorder), view_(new RecordingHUDView)
{
    glass_ = std::make_unique<GlassWindow>(view_, 21, GlassWindow::Level::statusBar, true);
    glass_->setAllowsKey(false);
    // From one hour on the time needs more room: the card grows about its centre, so it
    // stays centred where it was put (or dragged), rather than from its top-left corner.
    glass_->onFittingSizeChanged = [this](QSize fitting) {
        const QRectF card = glass_->cardFrame();
        const QSizeF size(fitting);
        // Example: a card centred at (500, 900) that now fits 240×40 gets its top-left at (380,
        // 880), so its centre stays put.
        glass_->placeCard(QRectF(card.center() - QPointF(size.width() / 2, size.height() / 2), size));
    };
    // The buttons hold a guarded pointer, so a press after the recorder is destroyed does nothing.
    QPointer<RecorderController> target(&recorder_);
    view_->onTogglePause = [target] {
        if (target)
            target->togglePause();
    };
    view_->onStop = [target] {
        if (target)
            target->stop();
    };
    view_->onDiscard = [target] {
        if (target)
            target->discard();
    };
    const auto follow = [this] {
        view_->setPaused(recorder_.phase().kind() == RecorderController::Phase::Kind::paused);
        view_->setElapsed(recorder_.elapsed());
    };
    QObject::connect(&recorder_, &RecorderController::phaseChanged, view_, follow);
    QObject::connect(&recorder_, &RecorderController::elapsedChanged, view_, follow);
    follow();
}

GlassHudWindow::~GlassHudWindow() = default;

void GlassHudWindow::showOn(QScreen* screen)
{
    if (!screen)
        return;
    const QSize size = glass_->fittingSize();
    const QRect work = FloatingWindowSupport::workAreaOf(screen);
    const double x = work.x() + work.width() / 2.0 - size.width() / 2.0;
    // Example: a work area at y 0 that is 1000 high and a 50-high card put the card's top at 928.
    const double y = work.y() + work.height() - bottomGap - size.height();
    glass_->placeCard(QRectF(x, y, size.width(), size.height()));
    glass_->show(false, true);
}

void GlassHudWindow::hide(bool animated) { glass_->hide(animated); }

bool GlassHudWindow::isVisible() const { return glass_->isVisible(); }
