/*
 * Shows one symbol as a widget whose fixed size is the symbol's square, rounded up, and paints the
 * symbol centred in it.
 */
#include "views/SymbolView.h"

#include "views/SymbolPainter.h"

#include <QPainter>

#include <cmath>

SymbolView::SymbolView(const QString& name, qreal pointSize, const QColor& color, QWidget* parent, QFont::Weight weight)
    : QWidget(parent), name_(name), pointSize_(pointSize), color_(color), weight_(weight)
{
    // Rounding up keeps the whole square inside the widget: 13 points gives 14.3, so the widget is
    // 15 × 15.
    const int side = int(std::ceil(SymbolPainter::side(pointSize)));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SymbolPainter::paint(painter, name_, QRectF(rect()).center(), pointSize_, color_, weight_);
}
