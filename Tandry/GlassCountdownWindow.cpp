#include "GlassCountdownWindow.h"

#include "control/RecorderController.h"
#include "views/CountdownView.h"
#include "windows/GlassWindow.h"

#include <QEvent>
#include <QScreen>

GlassCountdownWindow::GlassCountdownWindow(RecorderController& recorder)
    : recorder_(recorder), view_(new CountdownView)
{
    glass_ = std::make_unique<GlassWindow>(view_, 30, GlassWindow::Level::screenSaver, false);
    glass_->panel()->installEventFilter(this);
    glass_->onEscapePressed() = [this] {
        if (onEscapePressed)
            onEscapePressed();
    };
    const auto follow = [this] {
        const RecorderController::Phase phase = recorder_.phase();
        view_->setCount(phase.kind() == RecorderController::Phase::Kind::countdown ? phase.secondsLeft() : 0);
    };
    QObject::connect(&recorder_, &RecorderController::phaseChanged, view_, follow);
    follow();
}

GlassCountdownWindow::~GlassCountdownWindow() = default;

void GlassCountdownWindow::showOn(QScreen* screen)
{
    if (!screen)
        return;
    const QSize size = glass_->fittingSize();
    // Centred on the whole screen, not its work area.
    const QRectF frame = screen->geometry();
    glass_->placeCard(QRectF(frame.center().x() - size.width() / 2.0, frame.center().y() - size.height() / 2.0,
                             size.width(), size.height()));
    // Promised once the keyboard is here (at once on an X11 desktop).
    view_->setHintShown(glass_->panel()->isActiveWindow());
    glass_->show(true, true);
}

bool GlassCountdownWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == glass_->panel()
        && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        view_->setHintShown(event->type() == QEvent::WindowActivate);
    return QObject::eventFilter(watched, event);
}

void GlassCountdownWindow::hideNow() { glass_->hide(false); }

bool GlassCountdownWindow::isVisible() const { return glass_->isVisible(); }
