/*
 * A round symbol button. The constructor fixes a square size from the style and builds a 0-to-1
 * spring animation that feeds transition_. setSymbol keeps the outgoing symbol in previousSymbol_
 * and starts that animation. paintEvent draws both symbols, weighted by transition_, until the
 * animation's finish drops the old one. hitButton limits clicks to the circle inscribed in the
 * square.
 */
#include "views/GlassIconButton.h"

#include "views/SymbolPainter.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

GlassIconButton::GlassIconButton(const QString& symbol, GlassIconButtonStyle style, QWidget* parent)
    : QAbstractButton(parent)
    , style_(style)
    , symbol_(symbol)
{
    // The style size may be fractional, so it is rounded up to keep the whole circle inside the
    // widget; for example, 28.5 gives a 29 × 29 widget, as sizeHint also reports.
    const int side = int(std::ceil(style_.size));
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
    transitionAnimation_ = new QVariantAnimation(this);
    transitionAnimation_->setStartValue(0.0);
    transitionAnimation_->setEndValue(1.0);
    transitionAnimation_->setDuration(TD::springDurationMs(0.3, 0.85));
    transitionAnimation_->setEasingCurve(TD::springEasing(0.3, 0.85));
    connect(transitionAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        transition_ = value.toReal();
        update();
    });
    // On finish, transition_ is pinned at exactly 1 and the old symbol is dropped, so paintEvent
    // goes back to drawing a single symbol at full size and opacity.
    connect(transitionAnimation_, &QVariantAnimation::finished, this, [this] {
        transition_ = 1.0;
        previousSymbol_.clear();
        update();
    });
}

void GlassIconButton::setSymbol(const QString& symbol, bool animated)
{
    if (symbol == symbol_)
        return;
    // Stopping first means a second change during a transition starts over from the symbol that
    // was current, not from the one still fading out.
    transitionAnimation_->stop();
    previousSymbol_ = symbol_;
    symbol_ = symbol;
    // A hidden button has nothing to animate, so the swap is immediate and no previous symbol is
    // left waiting to be drawn once it appears.
    if (animated && isVisible()) {
        transition_ = 0.0;
        transitionAnimation_->start();
    } else {
        transition_ = 1.0;
        previousSymbol_.clear();
    }
    update();
}

void GlassIconButton::setTint(std::optional<QColor> tint)
{
    style_.tint = tint;
    update();
}

void GlassIconButton::setSymbolFont(qreal pointSize, QFont::Weight weight)
{
    symbolPointSize_ = pointSize;
    symbolWeight_ = weight;
    update();
}

QSize GlassIconButton::sizeHint() const
{
    const int side = int(std::ceil(style_.size));
    return QSize(side, side);
}

bool GlassIconButton::hitButton(const QPoint& pos) const
{
    // Adding 0.5 measures from the pixel's centre. With size 28, the press (27, 14) gives d =
    // (13.5, 0.5), and 182.5 ≤ 196 is a hit. The corner (0, 0) gives 364.5 and misses.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    const qreal radius = style_.size / 2;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void GlassIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF circle(0, 0, style_.size, style_.size);
    style_.paintBackground(painter, circle, isDown(), palette());
    const QColor color = style_.foreground(palette());
    const QPointF center = circle.center();
    // The replace transition: the old symbol shrinks and fades while the new one grows in.
    const auto draw = [&](const QString& name, qreal amount) {
        // A symbol that has all but vanished is skipped rather than drawn invisibly.
        if (amount <= 0.001)
            return;
        QColor faded = color;
        faded.setAlphaF(float(color.alphaF() * std::clamp(amount, 0.0, 1.0)));
        // Scale runs from 0.6 of the point size at amount 0 to full size at 1. At transition 0.25
        // the old symbol draws at 0.9 × size and 75 % alpha, and the new one at 0.7 × size and 25
        // % alpha.
        const qreal scale = 0.6 + 0.4 * amount;
        SymbolPainter::paint(painter, name, center, symbolPointSize_ * scale, faded, symbolWeight_);
    };
    if (!previousSymbol_.isEmpty())
        draw(previousSymbol_, 1.0 - transition_);
    draw(symbol_, previousSymbol_.isEmpty() ? 1.0 : transition_);
}
