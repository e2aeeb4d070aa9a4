/*
 * Builds the recording heads-up row and keeps its dot in step with the paused state and with
 * visibility. The owner drives it through setPaused and setElapsed, and the three buttons forward
 * clicks to the owner's callbacks. applyPhase swaps the pause/resume symbol and tooltip and then
 * calls updatePulse. updatePulse starts or stops a looping two-step opacity animation. StatusDot
 * reads the resulting colour and opacity back from the view when it paints. showEvent, hideEvent
 * and setPaused all lead to updatePulse, so the pulse runs only while the view is shown and not
 * paused.
 */
#include "views/RecordingHUDView.h"

#include "pipeline/RecordingFileNamer.h"
#include "settings/GlobalHotKeyManager.h"
#include "views/GlassIconButton.h"
#include "views/GlassLabel.h"
#include "views/LiquidGlassStyle.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace {

// Holds no colour or opacity of its own; it asks the view on every paint, so updatePulse and
// palette changes only need to call update(). Clicks pass through it to the HUD.
class StatusDot : public QWidget {
public:
    StatusDot(const RecordingHUDView* hud, QWidget* parent)
        : QWidget(parent)
        , hud_(hud)
    {
        setFixedSize(8, 8);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(hud_->dotOpacity());
        painter.setPen(Qt::NoPen);
        painter.setBrush(hud_->dotColor());
        painter.drawEllipse(QRectF(0, 0, 8, 8));
    }

private:
    const RecordingHUDView* hud_;
};

// Takes a 1 by 18 slot but paints only a 0.75-point hairline at its left edge, in the palette's
// primary colour at 12% opacity.
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(1, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, 0.75, 18), TD::primary(palette(), 0.12));
    }
};

// A red 28-point disc with a white rounded square: the stop button has no other chrome.
class StopButton : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TD::red());
        painter.drawEllipse(QRectF(0, 0, 28, 28));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(9, 9, 10, 10), 2.5, 2.5);
    }
};

// Builds one half of a breath. It eases between two opacities over pulseHalfPeriodMs and hands
// each value to apply. The connection's context is parent, so it ends when the view is destroyed.
QVariantAnimation* opacityStep(qreal from, qreal to, QObject* parent, const std::function<void(qreal)>& apply)
{
    auto* step = new QVariantAnimation(parent);
    step->setStartValue(from);
    step->setEndValue(to);
    step->setDuration(RecordingHUDView::pulseHalfPeriodMs);
    step->setEasingCurve(QEasingCurve::InOutSine);
    QObject::connect(step, &QVariantAnimation::valueChanged, parent, [apply](const QVariant& v) { apply(v.toReal()); });
    return step;
}

} // namespace

RecordingHUDView::RecordingHUDView(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 8, 7);
    row->setSpacing(10);
    // SetMinimumSize keeps the view at least as big as the row's minimum, so a longer time string
    // widens the HUD instead of being cut.
    row->setSizeConstraint(QLayout::SetMinimumSize);

    auto* status = new QHBoxLayout();
    status->setSpacing(7);
    status->setContentsMargins(6, 0, 0, 0);
    dot_ = new StatusDot(this, this);
    // Starting from formatDuration(0) gives the label a real time string to measure before the
    // first setElapsed.
    elapsed_ = new GlassLabel(QString::fromStdString(RecordingFileNamer::formatDuration(0)), TD::font(13, QFont::DemiBold), this);
    elapsed_->setObjectName("elapsed");
    elapsed_->setMinimumWidth(40);
    // Tabular digits give every digit the same width, so the label does not jitter as the seconds
    // tick.
    elapsed_->setTabularDigits(true);
    status->addWidget(dot_, 0, Qt::AlignVCenter);
    status->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addLayout(status);
    row->addWidget(new Separator(this), 0, Qt::AlignVCenter);

    pauseResume_ = new GlassIconButton("pause.fill", GlassIconButtonStyle{std::nullopt, 28}, this);
    pauseResume_->setObjectName("pauseResume");
    stop_ = new StopButton(this);
    stop_->setObjectName("stop");
    stop_->setToolTip("Stop and save (" + GlobalHotKeyManager::shortcutText() + ")");
    discard_ = new GlassIconButton("trash", GlassIconButtonStyle{std::nullopt, 28}, this);
    discard_->setObjectName("discard");
    discard_->setToolTip("Discard recording");
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(pauseResume_), stop_, static_cast<QAbstractButton*>(discard_)}) {
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Each handler checks its callback first, so an owner that sets only some of them leaves the
    // other buttons doing nothing.
    connect(pauseResume_, &QAbstractButton::clicked, this, [this] {
        if (onTogglePause)
            onTogglePause();
    });
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (onStop)
            onStop();
    });
    connect(discard_, &QAbstractButton::clicked, this, [this] {
        if (onDiscard)
            onDiscard();
    });

    pulseAnimation_ = new QSequentialAnimationGroup(this);
    const auto apply = [this](qreal opacity) {
        dotOpacity_ = opacity;
        dot_->update();
    };
    // Fades from 1.0 down to pulseLowOpacity and back, with a loop count of -1 meaning forever. At
    // 900 ms per half, one breath lasts 1800 ms.
    pulseAnimation_->addAnimation(opacityStep(1.0, pulseLowOpacity, this, apply));
    pulseAnimation_->addAnimation(opacityStep(pulseLowOpacity, 1.0, this, apply));
    pulseAnimation_->setLoopCount(-1);

    // Sets the first symbol without a transition. The pulse cannot start yet, because pulse_ stays
    // false until the first show.
    applyPhase(false);
}

void RecordingHUDView::setPaused(bool paused)
{
    // A repeated call with the same state returns here, so the symbol animation runs only on a
    // real change.
    if (paused == paused_)
        return;
    paused_ = paused;
    applyPhase(true);
}

void RecordingHUDView::applyPhase(bool animated)
{
    pauseResume_->setSymbol(paused_ ? "play.fill" : "pause.fill", animated);
    pauseResume_->setToolTip(paused_ ? "Resume" : "Pause");
    updatePulse();
}

void RecordingHUDView::setElapsed(double seconds)
{
    elapsed_->setText(QString::fromStdString(RecordingFileNamer::formatDuration(seconds)));
}

QString RecordingHUDView::elapsedText() const
{
    return elapsed_->text();
}

QColor RecordingHUDView::dotColor() const
{
    return paused_ ? TD::primary(palette(), 0.45) : TD::red();
}

bool RecordingHUDView::isPulsing() const
{
    return pulseAnimation_->state() == QAbstractAnimation::Running;
}

void RecordingHUDView::updatePulse()
{
    // Paused: a steady grey dot. Otherwise the dot breathes while it is on screen; it
    // breathes again after a resume.
    const bool run = pulse_ && !paused_ && isVisible();
    // Starting only when not already running keeps repeated calls from restarting a breath halfway
    // through.
    if (run && !isPulsing()) {
        pulseAnimation_->start();
    } else if (!run) {
        pulseAnimation_->stop();
        // Resetting to full opacity means a paused or hidden dot is drawn solid, not frozen at
        // whatever value the fade last reached.
        dotOpacity_ = 1.0;
    }
    dot_->update();
}

void RecordingHUDView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Never cleared again, so after the first show only paused_ and visibility decide whether the
    // dot pulses.
    pulse_ = true;
    updatePulse();
}

void RecordingHUDView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Qt has already cleared visibility when hideEvent arrives, so updatePulse stops the animation
    // here.
    updatePulse();
}

bool RecordingHUDView::event(QEvent* event)
{
    // The paused dot's colour comes from the palette, so a palette change must repaint the dot as
    // well.
    if (event->type() == QEvent::PaletteChange)
        dot_->update();
    return QWidget::event(event);
}
