/*
 * Draws a fixed set of named vector symbols with QPainter, each defined once as a lambda on a 24 ×
 * 24 grid in a table that is built on first use. paint() looks the name up, moves and scales the
 * painter so the grid fills a square of side(pointSize) centred on `center`, picks a stroke width
 * from the font weight and hands the lambda a Pen. The Pen's helpers set the pen and brush on
 * every call, so one drawing can mix fills and strokes freely. has() and names() read the same
 * table, so they always agree with what paint() can draw.
 */
#include "views/SymbolPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace {

// Every symbol is drawn on a 24 × 24 grid, scaled to its point size.
struct Pen {
    // Borrowed painter, already transformed to grid units by paint(), so every coordinate and
    // width below is in grid units.
    QPainter& p;
    QColor color;
    qreal width; // grid units

    // Outlines only: clears the brush so a closed path is not filled, and uses round caps and
    // joins so line ends and corners look soft at any weight.
    void stroke(const QPainterPath& path) const
    {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    // Fills with no pen, so the shape keeps exactly its geometric edge and the weight has no
    // effect on it.
    void fill(const QPainterPath& path) const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    }
    void line(qreal x1, qreal y1, qreal x2, qreal y2) const
    {
        QPainterPath path;
        path.moveTo(x1, y1);
        path.lineTo(x2, y2);
        stroke(path);
    }
};

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// The first point starts the path and each later one extends it. An empty list gives an empty
// path. Passing `close` false leaves an open polyline, as for the chevron, the checkmark and the
// trash lid.
QPainterPath polygon(std::initializer_list<QPointF> points, bool close = true)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    if (close)
        path.closeSubpath();
    return path;
}

QPainterPath speakerBody()
{
    return polygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}});
}

QPainterPath micBody()
{
    return roundedRect(9, 2.5, 6, 12, 3);
}

// Starts at the circle's leftmost point (6, 11) and sweeps 180° counter-clockwise through the
// bottom (12, 17) to (18, 11), giving a U under the mic body. The stem starts where the U bottoms
// out.
void micStand(const Pen& pen)
{
    QPainterPath arc;
    arc.moveTo(6, 11);
    arc.arcTo(QRectF(6, 5, 12, 12), 180, 180);
    pen.stroke(arc);
    pen.line(12, 17, 12, 21);
    pen.line(8.5, 21, 15.5, 21);
}

QPainterPath cameraBody()
{
    return roundedRect(2, 6.5, 13.5, 11, 2.5);
}

QPainterPath cameraLens()
{
    return polygon({{16.5, 10.5}, {22, 7.5}, {22, 16.5}, {16.5, 13.5}});
}

using Drawing = std::function<void(const Pen&)>;

const std::map<QString, Drawing>& drawings()
{
    // Function-local static, so it is built once, on the first call, and shared by every later
    // lookup. std::map keeps the names sorted, which is the order names() returns.
    static const std::map<QString, Drawing> table = {
        {"pause.fill",
         [](const Pen& pen) {
             pen.fill(roundedRect(5.5, 4, 4.5, 16, 1.3));
             pen.fill(roundedRect(14, 4, 4.5, 16, 1.3));
         }},
        {"play.fill",
         [](const Pen& pen) {
             const QPainterPath triangle = polygon({{7.5, 4.5}, {7.5, 19.5}, {19.5, 12}});
             pen.fill(triangle);
             // Fixed at 2.0, not the weight's width, so the rounding grows the triangle by the
             // same one unit on every side at any weight.
             Pen{pen.p, pen.color, 2.0}.stroke(triangle); // rounds the corners
         }},
        {"trash",
         [](const Pen& pen) {
             pen.line(4, 6, 20, 6);
             pen.stroke(polygon({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}, false));
             QPainterPath body;
             body.moveTo(6, 6);
             body.lineTo(7, 19);
             body.quadTo(7.2, 21, 9, 21);
             body.lineTo(15, 21);
             body.quadTo(16.8, 21, 17, 19);
             body.lineTo(18, 6);
             pen.stroke(body);
             pen.line(10, 10, 10, 17);
             pen.line(14, 10, 14, 17);
         }},
        {"xmark",
         [](const Pen& pen) {
             pen.line(5.5, 5.5, 18.5, 18.5);
             pen.line(18.5, 5.5, 5.5, 18.5);
         }},
        {"folder",
         [](const Pen& pen) {
             pen.stroke(polygon({{3, 5.5}, {9.5, 5.5}, {11.5, 7.5}, {21, 7.5}, {21, 19}, {3, 19}}));
             pen.line(3, 10.5, 21, 10.5);
         }},
        {"mic.fill",
         [](const Pen& pen) {
             pen.fill(micBody());
             micStand(pen);
         }},
        {"mic.slash",
         [](const Pen& pen) {
             pen.stroke(micBody());
             micStand(pen);
             pen.line(4, 3, 20, 21);
         }},
        {"exclamationmark.triangle.fill",
         [](const Pen& pen) {
             QPainterPath triangle = polygon({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}});
             QPainterPath outline;
             outline.addPath(triangle);
             QPainterPathStroker stroker;
             stroker.setWidth(2.0);
             stroker.setJoinStyle(Qt::RoundJoin);
             // Uniting the triangle with its 2-unit round-joined stroke rounds its corners.
             // Subtracting the bar and the dot then cuts the exclamation mark out as a hole, so
             // the mark shows whatever lies beneath. The result is filled only, so the weight does
             // not change it.
             QPainterPath shape = triangle.united(stroker.createStroke(triangle));
             QPainterPath mark = roundedRect(10.9, 8, 2.2, 7.5, 1.1);
             mark.addEllipse(QPointF(12, 18), 1.35, 1.35);
             pen.fill(shape.subtracted(mark));
         }},
        {"display",
         [](const Pen& pen) {
             pen.stroke(roundedRect(2.5, 4, 19, 13, 2));
             pen.line(12, 17, 12, 20.5);
             pen.line(8, 20.5, 16, 20.5);
         }},
        {"macwindow",
         [](const Pen& pen) {
             pen.stroke(roundedRect(3, 4.5, 18, 15, 2.5));
             pen.line(3, 9, 21, 9);
         }},
        {"rectangle.dashed",
         [](const Pen& pen) {
             // Builds its own pen because the dash pattern is measured in multiples of the pen
             // width: at width 1.8 each dash is 3.6 units long and each gap 2.16. Flat caps keep
             // the dashes at those lengths. The brush is cleared so drawRect does not fill the
             // rectangle.
             pen.p.setBrush(Qt::NoBrush);
             QPen dashed(pen.color, pen.width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
             dashed.setDashPattern({2.0, 1.2});
             pen.p.setPen(dashed);
             pen.p.drawRect(QRectF(3, 5, 18, 14));
         }},
        {"speaker.wave.2.fill",
         [](const Pen& pen) {
             pen.fill(speakerBody());
             for (qreal r : {4.0, 7.5}) {
                 QPainterPath wave;
                 // Both arcs centre on (12, 12) and run from −45° to +45°, which is the right-hand
                 // side. arcMoveTo places the start point without drawing a line from the body.
                 wave.arcMoveTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), -45);
                 wave.arcTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), -45, 90);
                 pen.stroke(wave);
             }
         }},
        {"speaker.slash",
         [](const Pen& pen) {
             pen.stroke(speakerBody());
             pen.line(4, 3, 20, 21);
         }},
        {"video.fill",
         [](const Pen& pen) {
             pen.fill(cameraBody());
             pen.fill(cameraLens());
         }},
        {"video.slash",
         [](const Pen& pen) {
             pen.stroke(cameraBody());
             pen.stroke(cameraLens());
             pen.line(3, 3, 21, 21);
         }},
        {"slider.horizontal.3",
         [](const Pen& pen) {
             // Slider knob x positions, one for each track at y 6, 12 and 18.
             const qreal knobs[] = {15, 8, 17};
             for (int i = 0; i < 3; ++i) {
                 const qreal y = 6 + 6 * i;
                 pen.line(3, y, 21, y);
                 QPainterPath knob;
                 knob.addEllipse(QPointF(knobs[i], y), 2.6, 2.6);
                 pen.fill(knob);
             }
         }},
        {"lock.shield",
         [](const Pen& pen) {
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(20, 5.5);
             shield.lineTo(20, 11);
             shield.quadTo(19.5, 18, 12, 21.5);
             shield.quadTo(4.5, 18, 4, 11);
             shield.lineTo(4, 5.5);
             shield.closeSubpath();
             pen.stroke(shield);
             pen.fill(roundedRect(9, 11, 6, 5, 1));
             QPainterPath shackle;
             shackle.moveTo(10.2, 11);
             // Starts on the rect's left edge at (10.2, 10.5), half a unit above the current
             // point, and sweeps 180° clockwise over the top to (13.8, 10.5), giving an arch over
             // the lock body. It is stroked at 70% of the weight's width.
             shackle.arcTo(QRectF(10.2, 7.5, 3.6, 6), 180, -180);
             Pen{pen.p, pen.color, pen.width * 0.7}.stroke(shackle);
         }},
        {"chevron.down", [](const Pen& pen) { pen.stroke(polygon({{6, 9}, {12, 15}, {18, 9}}, false)); }},
        {"checkmark", [](const Pen& pen) { pen.stroke(polygon({{5, 12.5}, {10, 17.5}, {19.5, 6.5}}, false)); }},
    };
    return table;
}

// Grid-unit stroke width by weight. Normal and lighter weights give 1.8 and anything from Bold up
// gives 2.7. At 13 points a bold stroke is 2.7 × 14.3 / 24 ≈ 1.6 pixels.
qreal strokeWidth(QFont::Weight weight)
{
    if (weight >= QFont::Bold)
        return 2.7;
    if (weight >= QFont::DemiBold)
        return 2.3;
    if (weight >= QFont::Medium)
        return 2.0;
    return 1.8;
}

} // namespace

bool SymbolPainter::has(const QString& name)
{
    return drawings().count(name) != 0;
}

QStringList SymbolPainter::names()
{
    QStringList list;
    for (const auto& [name, drawing] : drawings())
        list << name;
    return list;
}

// Example: pointSize 13 gives s = 14.3. The origin moves to center − 7.15 on both axes and the
// scale becomes 14.3 / 24 ≈ 0.596, so the grid point (12, 12) lands on `center`.
void SymbolPainter::paint(QPainter& painter, const QString& name, QPointF center, qreal pointSize, const QColor& color,
                          QFont::Weight weight)
{
    const auto it = drawings().find(name);
    // Returns before touching the painter, so an unknown name leaves the painter's state
    // unchanged.
    if (it == drawings().end())
        return;
    const qreal s = side(pointSize);
    // save() and restore() confine the transform, the antialiasing hint and the pens and brushes
    // that the drawings set to this one call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(center.x() - s / 2, center.y() - s / 2);
    painter.scale(s / 24, s / 24);
    it->second(Pen{painter, color, strokeWidth(weight)});
    painter.restore();
}
