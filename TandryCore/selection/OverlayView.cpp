/*
 * Paints one display's share of the picker and forwards the input it receives to the
 * SelectionOverlay. scene() reads the overlay's mode, pointer, window candidates and drag
 * rectangle and turns them into a highlight, a label and a hint flag in this view's coordinates.
 * paintEvent then draws the dimming, the border, the crosshair and the pills from that scene, so
 * each view repaints from the same shared state whenever the overlay refreshes. pillRect and
 * drawPill both shorten the text with pillText before measuring, so the measured capsule and the
 * drawn one agree. Every handler does nothing once the overlay is gone, since overlay_ is a
 * QPointer.
 */
#include "selection/OverlayView.h"

#include "selection/OverlayWindow.h"
#include "selection/SelectionOverlay.h"
#include "views/LiquidGlassStyle.h"
#include "windows/FloatingWindowSupport.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

struct PillStyle {
    qreal fontSize;
    qreal horizontalMargin;
    qreal verticalMargin;
};
// The large style is used only in display mode, where drawPill is called with large set to true.
constexpr PillStyle largePill{15, 18, 10};
constexpr PillStyle smallPill{12.5, 13, 7};

const PillStyle& pillStyle(bool large) { return large ? largePill : smallPill; }

QFont pillFont(bool large) { return TD::font(pillStyle(large).fontSize, QFont::DemiBold); }

QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(qreal alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

// The capsule for text that is already shortened.
QRectF capsule(const QString& shown, QPointF centre, bool large)
{
    const QFontMetricsF metrics(pillFont(large));
    const PillStyle& style = pillStyle(large);
    const qreal w = metrics.horizontalAdvance(shown);
    const qreal h = metrics.height();
    // Worked example: small style, text 100 wide and 18 high, centred at (50, 50), gives x = 50 −
    // 50 − 13 = −13, y = 50 − 9 − 7 = 34, width 126 and height 32.
    return QRectF(centre.x() - w / 2 - style.horizontalMargin, centre.y() - h / 2 - style.verticalMargin,
                  w + 2 * style.horizontalMargin, h + 2 * style.verticalMargin);
}

} // namespace

OverlayView::OverlayView(SelectionOverlay* overlay, QWidget* parent)
    : QWidget(parent), overlay_(overlay)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Chosen once here, from the mode the overlay has when the view is made.
    setCursor(overlay && overlay->mode() == CaptureMode::area ? Qt::CrossCursor : Qt::PointingHandCursor);
}

QString OverlayView::hint(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::display:
        return QStringLiteral("Esc to cancel");
    case CaptureMode::window:
        return QStringLiteral("Click a window to record it  \u00B7  Esc to cancel");
    case CaptureMode::area:
        return QStringLiteral("Drag to select an area  \u00B7  Esc to cancel");
    }
    // Reached only for a value outside the enum's cases; the result is an empty hint.
    return {};
}

QString OverlayView::sizeLabel(const QRectF& area)
{
    // std::lround rounds halves away from zero, so an area 640.5 wide is labelled 641.
    return QStringLiteral("%1 \u00D7 %2").arg(qint64(std::lround(area.width()))).arg(qint64(std::lround(area.height())));
}

QString OverlayView::pillText(const QString& text)
{
    // Counts grapheme boundaries so an emoji or a combining sequence is never split; cut is a
    // position in UTF-16 units just after the 70th grapheme.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() != -1) {
        // The ellipsis is added only once a 71st grapheme is found, so text of exactly 70
        // graphemes comes back whole, and so does empty text.
        if (++count == maximumPillCharacters)
            cut = graphemes.position();
        else if (count > maximumPillCharacters)
            return text.left(cut) + QStringLiteral("\u2026");
    }
    return text;
}

QPointF OverlayView::labelCentre(CaptureMode mode, const QRectF& highlight, qreal viewHeight)
{
    if (mode == CaptureMode::display)
        return highlight.center();
    // Below the highlight, but never closer than the floor to the display's bottom edge.
    return QPointF(highlight.center().x(), std::min(highlight.bottom() + labelGap, viewHeight - labelFloor));
}

QRectF OverlayView::pillRect(const QString& text, QPointF centre, bool large)
{
    return capsule(pillText(text), centre, large);
}

void OverlayView::drawPill(QPainter& painter, const QString& text, QPointF centre, bool large)
{
    const QString shown = pillText(text);
    const QRectF pill = capsule(shown, centre, large);
    const PillStyle& style = pillStyle(large);
    // Half the height as the corner radius makes the ends full semicircles.
    const qreal radius = pill.height() / 2;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(white(pillStrokeAlpha), 0.75));
    painter.setBrush(black(pillFillAlpha));
    painter.drawRoundedRect(pill, radius, radius);

    const QFont font = pillFont(large);
    painter.setFont(font);
    painter.setPen(white(1));
    const QPointF textTopLeft(pill.left() + style.horizontalMargin, pill.top() + style.verticalMargin);
    // drawText with a point places the baseline there, so the ascent is added to the text's top.
    painter.drawText(textTopLeft + QPointF(0, QFontMetricsF(font).ascent()), shown);
    painter.restore();
}

// The view's coordinates are the global ones less this corner.
QPointF OverlayView::origin() const { return window()->geometry().topLeft(); }

OverlayView::Scene OverlayView::scene() const
{
    Scene scene;
    if (!overlay_)
        return scene;
    const QPointF origin = this->origin();
    const QPointF mouse = overlay_->mouse();
    const QScreen* underPointer = SelectionOverlay::screenAt(mouse);
    // Compares the display's top-left with this window's, so only the view whose window sits on
    // the display under the pointer gets the flag.
    scene.onPointerDisplay = underPointer && QPointF(underPointer->geometry().topLeft()) == origin;

    switch (overlay_->mode()) {
    case CaptureMode::display:
        if (scene.onPointerDisplay) {
            scene.highlight = QRectF(rect());
            scene.label = QStringLiteral("Click to record this display");
        }
        break;
    case CaptureMode::window:
        // The highlight stays in this view's coordinates even where it runs past the view's edges,
        // so a window spanning displays is highlighted on each of them.
        if (const WindowCandidate* candidate = overlay_->candidateAt(mouse)) {
            scene.highlight = candidate->frame.translated(-origin);
            scene.label = candidate->title;
        }
        break;
    case CaptureMode::area:
        if (const std::optional<QRectF> drag = overlay_->dragRect()) {
            scene.highlight = drag->translated(-origin);
            scene.label = sizeLabel(*drag);
        }
        break;
    }
    return scene;
}

void OverlayView::paintEvent(QPaintEvent*)
{
    if (!overlay_)
        return;
    const CaptureMode mode = overlay_->mode();
    const Scene scene = this->scene();
    const QRectF bounds = rect();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The display under the pointer is brightened as a whole; a window or an area is cut
    // out of the dimming so it shows as it will be recorded.
    QPainterPath dimming;
    dimming.addRect(bounds);
    // With the odd-even rule the highlight, inside the bounds rectangle, is covered twice and so
    // stays unfilled.
    if (scene.highlight && mode != CaptureMode::display) {
        const qreal radius = mode == CaptureMode::window ? 10 : 0;
        dimming.addRoundedRect(*scene.highlight, radius, radius);
        dimming.setFillRule(Qt::OddEvenFill);
    }
    // In display mode the highlighted display is brightened and every other display is dimmed.
    painter.fillPath(dimming, mode == CaptureMode::display && scene.highlight ? white(brightenAlpha) : black(dimAlpha));

    if (scene.highlight) {
        // The display border is inset 3 so its 4-wide line stays inside the view; other borders
        // are pushed out 1 so the 2-wide line runs from the highlight's edge to 2 points outside
        // it.
        const QRectF border = mode == CaptureMode::display ? scene.highlight->adjusted(3, 3, -3, -3)
                                                           : scene.highlight->adjusted(-1, -1, 1, 1);
        const qreal radius = mode == CaptureMode::area ? 0 : 10;
        const qreal width = mode == CaptureMode::display ? 4 : 2;
        QPen pen(white(borderAlpha), width);
        if (mode == CaptureMode::area) {
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
            // With width 2 this is 3 and 2 line widths: 6-point dashes and 4-point gaps.
            pen.setDashPattern({6 / width, 4 / width}); // Qt counts dashes in line widths
            pen.setDashOffset(0);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(border, radius, radius);
    }

    // The crosshair shows only before a drag starts, and only on the view whose half-open bounds
    // hold the pointer.
    if (mode == CaptureMode::area && !overlay_->dragRect()) {
        const QPointF pointer = overlay_->mouse() - origin();
        if (SelectionOverlay::contains(bounds, pointer)) {
            QPainterPath crosshair;
            crosshair.moveTo(0, pointer.y());
            crosshair.lineTo(bounds.right(), pointer.y());
            crosshair.moveTo(pointer.x(), 0);
            crosshair.lineTo(pointer.x(), bounds.bottom());
            painter.strokePath(crosshair, QPen(white(crosshairAlpha), 0.5));
        }
    }

    if (scene.highlight && !scene.label.isEmpty())
        drawPill(painter, scene.label, labelCentre(mode, *scene.highlight, bounds.height()), mode == CaptureMode::display);
    // The hint shows on the pointer's display while nothing is highlighted, and always in display
    // mode, moved down there so it clears the label pill centred on the display.
    if (scene.onPointerDisplay && (!scene.highlight || mode == CaptureMode::display)) {
        const qreal y = bounds.center().y() + (mode == CaptureMode::display ? displayHintOffset : 0);
        drawPill(painter, hint(mode), QPointF(bounds.center().x(), y), false);
    }
}

void OverlayView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The overlay ignores this while another of its windows already holds the grabs.
    if (overlay_)
        overlay_->makeKey(qobject_cast<OverlayWindow*>(window()));
}

namespace {

// Qt rounds an event's place to whole points; on a scaled display the picker needs the pixel.
QPointF exactPosition(const QMouseEvent* event)
{
    if (const FloatingWindowSupport* support = FloatingWindowSupport::installed())
        return support->exactPointerPosition(event->globalPosition());
    return event->globalPosition();
}

} // namespace

// Each event carries where the pointer was when the hand moved or pressed; the pointer may
// be elsewhere by the time a busy main thread handles it.
void OverlayView::mouseMoveEvent(QMouseEvent* event)
{
    if (!overlay_)
        return;
    // Move events report held buttons through buttons(); button() is set only for presses and
    // releases.
    if (event->buttons() & Qt::LeftButton)
        overlay_->mouseDragged(exactPosition(event));
    else
        overlay_->mouseMoved(exactPosition(event));
}

void OverlayView::mousePressEvent(QMouseEvent* event)
{
    if (!overlay_)
        return;
    // A right click cancels the pick, just like Escape.
    if (event->button() == Qt::RightButton)
        overlay_->finish(std::nullopt);
    else if (event->button() == Qt::LeftButton)
        overlay_->mouseDown(exactPosition(event));
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    if (overlay_ && event->button() == Qt::LeftButton)
        overlay_->mouseUp(exactPosition(event));
}

void OverlayView::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels the pick; any other key goes on to QWidget's default handling.
    if (overlay_ && event->key() == Qt::Key_Escape) {
        overlay_->finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
