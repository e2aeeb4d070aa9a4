#include "GlassCountdownWindow.h"

#include "control/RecorderController.h"
#include "views/CountdownView.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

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

GlassCountdownWindow::~GlassCountdownWindow()
{
    // The panel goes with the glass, after this: its last events are not ours to read.
    if (QWidget* panel = glass_->panel())
        panel->removeEventFilter(this);
}

void GlassCountdownWindow::showOn(QScreen* screen)
{
    if (!screen)
        return;
    const QSize size = glass_->fittingSize();
    // Centred on the whole screen, not its work area.
    const QRectF frame = screen->geometry();
    glass_->placeCard(QRectF(frame.center().x() - size.width() / 2.0, frame.center().y() - size.height() / 2.0,
                             size.width(), size.height()));
    // On X11 the card takes the focus, which brings it Escape (and leaves the hot key's grab
    // working). Under a Wayland compositor (the card on Xwayland) a grab does that instead:
    // KWin takes the keyboard from every window when an unmanaged one takes the focus.
    // "Esc to cancel" is promised only once the keyboard is here.
    const bool onXwayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    glass_->show(!onXwayland, true);
    view_->setHintShown(!onXwayland && glass_->panel()->isActiveWindow());
    grabTries_ = 0;
    if (onXwayland)
        grabKeys();
}

// GNOME Shell and KWin hand an unmanaged Xwayland window no keyboard of its own, whichever
// program is focused: only a grab brings Escape here. The window must be on screen for it,
// so it is tried again for a moment after the show.
void GlassCountdownWindow::grabKeys()
{
    QWidget* panel = glass_->panel();
    if (!glass_->isVisible())
        return;
    if (QWindow* native = panel->windowHandle(); native && native->setKeyboardGrabEnabled(true)) {
        panel->grabKeyboard(); // Qt's own routing of the grabbed keys; let go when hidden
        // The grab hears keys only while Xwayland has the keyboard (one of its windows is
        // focused); with a Wayland window or nothing focused, no Escape can come.
        const FloatingWindowSupport* support = FloatingWindowSupport::installed();
        view_->setHintShown(!support || support->windowSystemHasKeyboard());
        return;
    }
    if (++grabTries_ < 40)
        QTimer::singleShot(50, view_, [this] { grabKeys(); });
}

bool GlassCountdownWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Under a compositor the grab decides (its focus events say nothing of the keyboard).
    // The event's kind first: the panel sends other events while it is being destroyed.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        && watched == glass_->panel() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        view_->setHintShown(event->type() == QEvent::WindowActivate);
    return QObject::eventFilter(watched, event);
}

void GlassCountdownWindow::hideNow() { glass_->hide(false); }

bool GlassCountdownWindow::isVisible() const { return glass_->isVisible(); }
