/*
 * A segmented picker that gives its segments equal shares of the width inside a padded frosted
 * card. setSelection records the owner's choice. moveHighlight then either jumps highlight_ there
 * or slides it with the slide_ spring, whose values land in highlight_, and resizeEvent snaps it
 * to the new geometry. A press and release on the same segment reports that index through
 * onSelect. paintEvent draws the card, the highlight and each segment's title, or its symbol above
 * the title when symbols are shown.
 */
#include "views/GlassSegmented.h"

#include "views/LiquidGlassStyle.h"
#include "views/SymbolPainter.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {
// Gap between the card edge and the segments (padding) and between neighbouring segments
// (spacing).
constexpr qreal padding = 3;
constexpr qreal spacing = 3;
constexpr double springResponse = 0.2;
constexpr double springDamping = 0.85;

QFont compactFont()
{
    return TD::font(11, QFont::Medium);
}
QFont titleFont()
{
    return TD::font(10.5, QFont::Medium);
}
constexpr qreal symbolPointSize = 15;
} // namespace

GlassSegmented::GlassSegmented(QList<Segment> segments, bool compact, QWidget* parent)
    : QWidget(parent)
    , segments_(std::move(segments))
    , compact_(compact)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(TD::springDurationMs(springResponse, springDamping));
    slide_->setEasingCurve(TD::springEasing(springResponse, springDamping));
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toRectF();
        update();
    });
}

bool GlassSegmented::showsSymbols() const
{
    if (compact_)
        return false;
    for (const Segment& segment : segments_) {
        if (!segment.symbol.isEmpty())
            return true;
    }
    return false;
}

QSize GlassSegmented::sizeHint() const
{
    const QFontMetricsF metrics(showsSymbols() ? titleFont() : compactFont());
    qreal widest = 0;
    for (const Segment& segment : segments_)
        widest = std::max(widest, metrics.horizontalAdvance(segment.title) + 12);
    if (showsSymbols())
        widest = std::max(widest, SymbolPainter::side(symbolPointSize) + 12);
    // With symbols the height is 8 above, the symbol, a 4 gap, one text line and 8 below. Text
    // only, it is one line with 5 above and below.
    const qreal content = showsSymbols() ? 8 + SymbolPainter::side(symbolPointSize) + 4 + metrics.height() + 8 : 5 + metrics.height() + 5;
    // An empty list still counts as one segment, giving 6 pixels of padding width. Three segments
    // with widest 50 give 6 + 150 + 6 = 162.
    const qreal n = std::max<qsizetype>(segments_.size(), 1);
    return QSize(int(std::ceil(2 * padding + n * widest + (n - 1) * spacing)), int(std::ceil(2 * padding + content)));
}

QRectF GlassSegmented::segmentRect(int index) const
{
    // An out-of-range index gives an empty rectangle, which moveHighlight and paintEvent treat as
    // no highlight.
    if (index < 0 || index >= segments_.size())
        return {};
    const qreal n = segments_.size();
    // Example: width 162 with three segments gives (162 − 6 − 6) / 3 = 50 each, so segment 1
    // starts at 3 + 53 = 56.
    const qreal share = (width() - 2 * padding - (n - 1) * spacing) / n;
    return QRectF(padding + index * (share + spacing), padding, share, height() - 2 * padding);
}

int GlassSegmented::indexAt(QPointF pos) const
{
    for (int i = 0; i < segments_.size(); ++i) {
        if (segmentRect(i).contains(pos))
            return i;
    }
    return -1;
}

void GlassSegmented::setSelection(int index)
{
    if (index < 0 || index >= segments_.size())
        index = -1;
    // Re-selecting the current index does not restart or snap the highlight.
    const bool changed = index != selection_;
    selection_ = index;
    if (changed)
        moveHighlight(true);
}

void GlassSegmented::moveHighlight(bool animated)
{
    // Stopping freezes highlight_ where the slide left it, so a new slide starts from the
    // highlight's current position.
    slide_->stop();
    const QRectF target = segmentRect(selection_);
    // From nothing, or to nothing, the highlight appears or vanishes in place.
    if (!animated || !isVisible() || highlight_.isEmpty() || target.isEmpty()) {
        highlight_ = target;
        update();
        return;
    }
    slide_->setStartValue(highlight_);
    slide_->setEndValue(target);
    slide_->start();
}

void GlassSegmented::resizeEvent(QResizeEvent*)
{
    // A resize moves every segment rectangle, so the highlight jumps to the selected segment's new
    // rectangle without a slide.
    moveHighlight(false);
}

void GlassSegmented::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms a segment; any other button clears pressed_ so the following release
    // cannot count.
    pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
}

void GlassSegmented::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position());
    // A click counts only when released over the segment it was pressed on; dragging to another
    // segment or off the row cancels it. pressed_ is cleared on every release.
    const bool hit = event->button() == Qt::LeftButton && index >= 0 && index == pressed_;
    pressed_ = -1;
    if (!hit)
        return;
    // The picker never changes its own selection; the owner must answer with setSelection.
    if (onSelect)
        onSelect(index);
}

void GlassSegmented::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    FrostedCardModifier{cardRadius()}.paint(painter, QRectF(rect()), pal);
    if (!highlight_.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(TD::primary(pal, 0.12));
        painter.drawRoundedRect(highlight_, highlightRadius(), highlightRadius());
        strokeInside(painter, highlight_, highlightRadius(), TD::primary(pal, 0.12), 0.75);
    }
    const bool symbols = showsSymbols();
    const QFont font = symbols ? titleFont() : compactFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF r = segmentRect(i);
        // The selected segment's text and symbol are nearly opaque (0.95), the others dimmed to
        // 0.6.
        const QColor color = TD::primary(pal, i == selection_ ? 0.95 : 0.6);
        painter.setPen(color);
        if (!symbols) {
            painter.drawText(r, Qt::AlignCenter, metrics.elidedText(segments_[i].title, Qt::ElideRight, r.width()));
            continue;
        }
        const qreal side = SymbolPainter::side(symbolPointSize);
        const qreal blockHeight = side + 4 + metrics.height();
        // Symbol and title are centred vertically as one block of symbol height, a 4-pixel gap and
        // one text line.
        const qreal top = r.center().y() - blockHeight / 2;
        SymbolPainter::paint(painter, segments_[i].symbol, QPointF(r.center().x(), top + side / 2), symbolPointSize, color,
                             QFont::Medium);
        painter.setPen(color);
        painter.drawText(QRectF(r.left(), top + side + 4, r.width(), metrics.height()), Qt::AlignCenter,
                         metrics.elidedText(segments_[i].title, Qt::ElideRight, r.width()));
    }
}
