/*
 * Implements the on/off capsule on top of QAbstractButton's checked state. The checked state holds
 * the value at once, while position_ is a separate 0–1 number that a spring-eased
 * QVariantAnimation moves towards it, so painting can blend colours and slide the knob after the
 * value has already flipped. User presses go through nextCheckState, which also reports through
 * onChange; setOn changes the value without reporting it. Both end in slideTo, which either
 * animates from the current position or snaps straight to the end.
 */
#include "views/MinimalPillSwitch.h"

#include "views/LiquidGlassStyle.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr double springResponse = 0.18;
constexpr double springDamping = 0.85;

// Blends every channel, alpha included, in a straight line. t is clamped first, so a spring
// position past 0 or 1 still gives exactly a or b; for example t = 0.5 gives the midpoint.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

MinimalPillSwitch::MinimalPillSwitch(qreal width, qreal height, QWidget* parent)
    : QAbstractButton(parent)
    , width_(width)
    , height_(height)
{
    setCheckable(true);
    setFixedSize(int(std::ceil(width_)), int(std::ceil(height_)));
    slide_ = new QVariantAnimation(this);
    // Duration and easing come from the same spring values, so the curve has settled when the
    // animation ends.
    slide_->setDuration(TD::springDurationMs(springResponse, springDamping));
    slide_->setEasingCurve(TD::springEasing(springResponse, springDamping));
    // Each step only copies the value into position_ and repaints; the checked state was set
    // before the slide began.
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        position_ = value.toReal();
        update();
    });
}

// Overrides the button's own toggling so the slide and the onChange report follow the new state;
// setOn does not pass through here, which keeps it from reporting.
void MinimalPillSwitch::nextCheckState()
{
    const bool on = !isChecked();
    setChecked(on);
    slideTo(on, true);
    if (onChange)
        onChange(on);
}

void MinimalPillSwitch::setOn(bool on, bool animated)
{
    // An unchanged value returns early, so an owner that re-applies its binding on every refresh
    // does not restart a slide.
    if (on == isChecked())
        return;
    setChecked(on);
    slideTo(on, animated);
}

void MinimalPillSwitch::slideTo(bool on, bool animated)
{
    // Stopping first lets a reversal in the middle of a slide start from the knob's current
    // position_ rather than from an end.
    slide_->stop();
    const qreal target = on ? 1.0 : 0.0;
    // A hidden switch cannot show a slide, so it jumps to the target.
    if (!animated || !isVisible()) {
        position_ = target;
        update();
        return;
    }
    slide_->setStartValue(position_);
    slide_->setEndValue(target);
    slide_->start();
}

QRectF MinimalPillSwitch::knobRect(bool on) const
{
    // For the default 32 × 18 switch, side is 14, the off knob sits at x 2 and the on knob at x 32
    // − 2 − 14 = 16.
    const qreal side = height_ - 4;
    return QRectF(on ? width_ - 2 - side : 2, 2, side, side);
}

QRectF MinimalPillSwitch::currentKnobRect() const
{
    const QRectF off = knobRect(false);
    const QRectF on = knobRect(true);
    // Only x moves: with position_ 0.5, the default knob sits at x 2 + 14 × 0.5 = 9.
    return off.translated((on.x() - off.x()) * position_, 0);
}

QSize MinimalPillSwitch::sizeHint() const
{
    return QSize(int(std::ceil(width_)), int(std::ceil(height_)));
}

void MinimalPillSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPalette& pal = palette();
    // The track goes from a faint primary when off to a strong primary when on, and the knob from
    // mid primary to the window colour, both following the same position_.
    painter.setBrush(mix(TD::primary(pal, 0.14), TD::primary(pal, 0.88), position_));
    // A corner radius of half the height makes the ends fully round.
    painter.drawRoundedRect(QRectF(0, 0, width_, height_), height_ / 2, height_ / 2);
    painter.setBrush(mix(TD::primary(pal, 0.55), pal.color(QPalette::Window), position_));
    painter.drawEllipse(currentKnobRect());
}
