/*
 * Paints the options panel's three buttons by hand on QAbstractButton. Each one computes its size
 * hint from font metrics, and its paintEvent lays the contents out with the same arithmetic, so
 * the hint and the drawing agree. The record button centres a dot, its title and an optional
 * keycap as one row inside the red capsule, and that row shrinks with pressAmount_, which the
 * shared RecordButtonStyle spring drives. The folder pill shortens its name to a fixed label
 * width. The plain text button draws only coloured text.
 */
#include "views/PanelButtons.h"

#include "settings/GlobalHotKeyManager.h"
#include "views/Keycap.h"
#include "views/LiquidGlassStyle.h"
#include "views/SymbolPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

PanelRecordButton::PanelRecordButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFont(TD::font(RecordButtonStyle::fontSize, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    // Hands pressAmount_ to the shared press animation, which updates it and repaints; paintEvent
    // only reads it.
    RecordButtonStyle::animatePresses(*this, pressAmount_);
}

QString PanelRecordButton::keycapText() { return GlobalHotKeyManager::shortcutText(); }

void PanelRecordButton::setKeycapShown(bool shown)
{
    if (shown == keycapShown_)
        return;
    keycapShown_ = shown;
    // The keycap changes the row's width, so the layout has to ask for sizeHint again.
    updateGeometry();
    update();
}

QSize PanelRecordButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The width adds up the dot, a gap, the title and 24 points of side margin. For example, a
    // 90-point title gives 9 + 8 + 90 + 24 = 131, and a shown keycap adds another gap plus its own
    // width.
    qreal width = dotSide + spacing + metrics.horizontalAdvance(text()) + 24;
    if (keycapShown_)
        width += spacing + Keycap::sizeFor(keycapText()).width();
    // The extra 2 points hold the shadow's drop below the capsule.
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * RecordButtonStyle::verticalPadding + 2)));
}

// A zero minimum width lets the layout narrow the expanding button freely, while its height stays
// at the hinted value.
QSize PanelRecordButton::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void PanelRecordButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    // paintBackground receives pressAmount_ directly, while scaleForPress only affects what is
    // painted after it, here the dot, the title and the keycap.
    RecordButtonStyle().paintBackground(painter, bounds, pressAmount_);
    RecordButtonStyle::scaleForPress(painter, bounds, pressAmount_);

    // Drops the 2 points kept below the capsule for the shadow, so the contents centre on the
    // capsule and not on the whole widget.
    const QRectF capsule = bounds.adjusted(0, 0, 0, -2);
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const QSizeF cap = keycapShown_ ? Keycap::sizeFor(keycapText()) : QSizeF();
    const qreal total = dotSide + spacing + textWidth + (keycapShown_ ? spacing + cap.width() : 0);
    // total is the same row width that sizeHint measures. Starting half of it left of the centre
    // centres the row, and each piece then advances x.
    qreal x = capsule.center().x() - total / 2;
    const qreal midY = capsule.center().y();

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, midY - dotSide / 2, dotSide, dotSide));
    x += dotSide + spacing;

    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(Qt::white);
    // The one extra point of width keeps the measured advance from clipping the last glyph.
    painter.drawText(QRectF(x, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += textWidth + spacing;
    if (keycapShown_)
        Keycap::paint(painter, QRectF(QPointF(x, midY - cap.height() / 2), cap), keycapText(), Qt::white);
}

FolderPillButton::FolderPillButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFont(GlassPillButtonStyle::labelFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QString FolderPillButton::shownText() const
{
    // The name gets labelWidth minus the symbol and its gap, and is shortened in the middle to
    // that room, so its start and end stay readable.
    const qreal room = labelWidth - SymbolPainter::side(symbolPointSize) - symbolSpacing;
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideMiddle, room);
}

qreal FolderPillButton::labelContentWidth() const
{
    return SymbolPainter::side(symbolPointSize) + symbolSpacing + QFontMetricsF(font()).horizontalAdvance(shownText());
}

QSize FolderPillButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Height is whichever is taller, the text line or the symbol, plus vertical padding above and
    // below.
    const qreal height = std::max(metrics.height(), SymbolPainter::side(symbolPointSize));
    return QSize(int(std::ceil(labelContentWidth() + 2 * GlassPillButtonStyle::horizontalPadding)),
                 int(std::ceil(height + 2 * GlassPillButtonStyle::verticalPadding)));
}

// Presses count only inside the rounded capsule, so clicks in the transparent corners are ignored.
bool FolderPillButton::hitButton(const QPoint& pos) const
{
    QPainterPath capsule;
    const qreal radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    return capsule.contains(QPointF(pos));
}

void FolderPillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    GlassPillButtonStyle().paintBackground(painter, bounds, isDown(), palette());
    const QColor color = GlassPillButtonStyle::labelColor(palette());
    const qreal symbolSide = SymbolPainter::side(symbolPointSize);
    // Centres the symbol and the name using labelContentWidth, the same width sizeHint uses, so at
    // the hinted size the padding is even on both sides.
    qreal x = bounds.center().x() - labelContentWidth() / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    // SymbolPainter takes the symbol's centre point, hence x plus half the side.
    SymbolPainter::paint(painter, "folder", QPointF(x + symbolSide / 2, bounds.center().y()), symbolPointSize, color,
                         QFont::DemiBold);
    x += symbolSide + symbolSpacing;
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownText());
}

PlainTextButton::PlainTextButton(const QString& text, const QFont& font, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize PlainTextButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // There is no padding: the button is exactly the text's advance wide and one line high.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height())));
}

void PlainTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    // Pressed text dims to primary at 0.35; at rest it uses the secondary colour.
    painter.setPen(isDown() ? TD::primary(palette(), 0.35) : TD::secondary(palette()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}
