/*
 * Shows a countdown number that rolls from the previous count to the new one, with an optional
 * hint line beneath it. `setCount` records the old number and restarts `roll_`, whose value runs
 * from 0 to 1 into `transition_` and repaints on each step. `paintEvent` places and fades both
 * numbers by `transition_`, then draws the hint.
 */
#include "views/CountdownView.h"

#include "views/LiquidGlassStyle.h"
#include "views/TabularDigits.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr double springResponse = 0.3;
constexpr double springDamping = 0.85;

QFont numberFont()
{
    return TD::font(54, QFont::DemiBold);
}
QFont hintFont()
{
    return TD::font(10, QFont::Medium);
}
} // namespace

CountdownView::CountdownView(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    roll_ = new QVariantAnimation(this);
    roll_->setStartValue(0.0);
    roll_->setEndValue(1.0);
    // Duration and easing both come from the same spring constants.
    roll_->setDuration(TD::springDurationMs(springResponse, springDamping));
    roll_->setEasingCurve(TD::springEasing(springResponse, springDamping));
    connect(roll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        transition_ = value.toReal();
        update();
    });
}

void CountdownView::setCount(qint64 count)
{
    // A repeated count returns early, so an unchanged tick does not restart a roll already in
    // progress.
    if (count == count_)
        return;
    // Stopped first, so that when the view is hidden a running roll cannot later overwrite the 1.0
    // set below.
    roll_->stop();
    previousCount_ = count_;
    count_ = count;
    if (isVisible()) {
        transition_ = 0.0;
        roll_->start();
    } else {
        // A hidden view jumps straight to the end state, since nobody could see the roll.
        transition_ = 1.0;
    }
    update();
}

void CountdownView::setHintShown(bool shown)
{
    if (shown == hintShown_)
        return;
    hintShown_ = shown;
    update();
}

QString CountdownView::numberText() const
{
    return QString::number(count_);
}

void CountdownView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF numberMetrics(numberFont());
    const QFontMetricsF hintMetrics(hintFont());
    const qreal numberHeight = numberMetrics.height();
    // The number, a 2-pixel gap and the hint form one block that is centred vertically.
    const qreal total = numberHeight + 2 + hintMetrics.height();
    const qreal top = (height() - total) / 2;
    const QRectF numberBox(0, top, width(), numberHeight);

    painter.setFont(numberFont());
    const QColor primary = TD::primary(palette());
    // Counting down: the new number drops in from above, the old one drops out below.
    const qreal travel = numberHeight * 0.45;
    painter.save();
    // The clip reaches 4 beyond each edge of the number box, so the moving digits are cut off
    // there instead of running into the hint.
    painter.setClipRect(QRectF(0, top - 4, width(), numberHeight + 8));
    // At 1.0 the old number would be fully transparent, so it is not drawn.
    if (transition_ < 1.0) {
        QColor old = primary;
        old.setAlphaF(float(primary.alphaF() * std::clamp(1.0 - transition_, 0.0, 1.0)));
        painter.setPen(old);
        TabularDigits::draw(painter, numberBox.translated(0, travel * transition_), Qt::AlignCenter,
                            QString::number(previousCount_));
    }
    QColor current = primary;
    current.setAlphaF(float(primary.alphaF() * std::clamp(transition_, 0.0, 1.0)));
    painter.setPen(current);
    TabularDigits::draw(painter, numberBox.translated(0, -travel * (1.0 - transition_)), Qt::AlignCenter, numberText());
    painter.restore();

    // Without the hint, the number keeps the position computed for the full block.
    if (!hintShown_)
        return;
    painter.setFont(hintFont());
    painter.setPen(TD::secondary(palette()));
    painter.drawText(QRectF(0, top + numberHeight + 2, width(), hintMetrics.height()), Qt::AlignCenter, "Esc to cancel");
}
