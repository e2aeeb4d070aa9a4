/*
 * A painted text label with two modes. A single line is elided on the right, or drawn with tabular
 * digits when it fits. A wrapping label uses layoutLines both to measure the height for
 * heightForWidth and to draw. The colour is an explicit override or the palette's primary colour
 * at primaryOpacity_. Setters that change the text or layout call updateGeometry, so the parent
 * layout asks for the size hints again.
 */
#include "views/GlassLabel.h"

#include "views/LiquidGlassStyle.h"
#include "views/TabularDigits.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// Lays `text` out in lines of `width` and returns their total height; draws them when a
// painter is given.
qreal layoutLines(const QString& text, const QFont& font, qreal width, QPainter* painter)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const qreal leading = QFontMetricsF(font).leading();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A zero or negative width, such as before the first resize, is raised to 1 so the layout
        // still gets a usable line width.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        // The height sums each line's height plus the font's leading, counting the leading after
        // the last line too. Two 15-pixel lines with leading 1 give 32.
        y += line.height() + leading;
    }
    layout.endLayout();
    // Measuring and drawing run the same layout, so the height heightForWidth reports matches what
    // paintEvent draws at that width.
    if (painter)
        layout.draw(painter, QPointF(0, 0));
    return y;
}

} // namespace

GlassLabel::GlassLabel(const QString& text, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , text_(text)
{
    setFont(font);
    // Mouse events pass through to whatever lies beneath, so the label never swallows a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Drawn, not a QLabel: screen readers read the text from here.
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GlassLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void GlassLabel::setPrimaryOpacity(qreal opacity)
{
    primaryOpacity_ = opacity;
    // Clearing the override lets the opacity take effect even after an earlier setColor.
    color_.reset();
    update();
}

void GlassLabel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void GlassLabel::setWraps(bool wraps)
{
    wraps_ = wraps;
    // A wrapping label gets a Preferred vertical policy with height-for-width, so layouts give it
    // as many lines as its width needs. A single-line label stays fixed at one line's height.
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    updateGeometry();
}

void GlassLabel::setTabularDigits(bool tabular)
{
    if (tabular == tabularDigits_)
        return;
    tabularDigits_ = tabular;
    updateGeometry();
    update();
}

qreal GlassLabel::naturalWidth() const
{
    // Tabular widths apply only to a single line; wrapping text is measured with the font's own
    // advances.
    if (tabularDigits_ && !wraps_)
        return TabularDigits::width(font(), text_);
    return QFontMetricsF(font()).horizontalAdvance(text_);
}

bool GlassLabel::isFullyShown() const
{
    // The half-pixel tolerance absorbs rounding: sizeHint rounds up, so text 80.3 wide in an
    // 80-pixel label still counts as fully shown.
    return wraps_ || naturalWidth() <= width() + 0.5;
}

QSize GlassLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(naturalWidth())), int(std::ceil(metrics.height())));
}

QSize GlassLabel::minimumSizeHint() const
{
    // A wrapping label can shrink to zero width and keeps at least one line's height.
    if (wraps_)
        return QSize(0, int(std::ceil(QFontMetricsF(font()).height())));
    return QSize(0, sizeHint().height());
}

int GlassLabel::heightForWidth(int width) const
{
    if (!wraps_)
        return sizeHint().height();
    return int(std::ceil(layoutLines(text_, font(), width, nullptr)));
}

QColor GlassLabel::currentColor() const
{
    return color_ ? *color_ : TD::primary(palette(), primaryOpacity_);
}

void GlassLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(currentColor());
    painter.setFont(font());
    if (wraps_) {
        layoutLines(text_, font(), width(), &painter);
        return;
    }
    // When the text does not fit, tabular digits are given up and the text is elided with the
    // font's own digit widths.
    if (tabularDigits_ && isFullyShown()) {
        TabularDigits::draw(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text_);
        return;
    }
    const QFontMetricsF metrics(font());
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
