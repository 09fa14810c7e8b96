/*
 * Draws named line symbols from vector paths held in one table. The table is built on first use
 * and then only read; the item's paint() and outside callers share the static draw(), which looks
 * the name up, maps the drawing grid onto the wanted centre and size, fills the solid parts and
 * strokes the outlines over them. The weight changes only the pen, so one drawing serves every
 * weight, and solid parts keep their shape. The setters skip unchanged values and otherwise
 * announce the change and ask for a repaint.
 */
#include "SymbolGlyph.h"

#include <QDebug>
#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>
#include <initializer_list>

namespace qm::ui {

namespace {

// Each symbol is drawn on a 24-unit grid centred on (12, 12): outlines are stroked with the weight's
// width, solid parts filled.
struct Shape {
    QPainterPath stroke;
    QPainterPath fill;
};

// One grid unit is size / 15 pixels, so the 24-unit grid of a 13-point symbol is about 21 pixels and a
// circled symbol (18 units) about 15 pixels across, as tall as the text beside it reaches.
constexpr qreal pointsPerUnit = 1.0 / 15.0;

// The weight is held to 100 to 900, so the width stays between 0.85 and 2.85 units; 700 gives
// 2.35. The painter's scale applies to the pen too, so lines thicken with the symbol's size.
qreal strokeUnits(int weight)
{
    // 400 (regular) gives 1.6 units: about 1.3 pixels at 13 points.
    return 0.6 + 2.5 * qBound(100, weight, 900) / 1000.0;
}

// Starts a subpath of its own, so one path can collect several separate lines; an empty list adds
// nothing.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points)
{
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
}

// A corner of a rounded outline: with a radius, the corner is cut by a curve from `radius` before it
// to `radius` after it along its two edges.
struct Corner {
    QPointF at;
    // Zero keeps the corner sharp. The first and last corners of an outline stay sharp whatever is
    // set here.
    qreal radius = 0;
};

// An outline from the first corner to the last, rounding the corners in between that have a radius.
void roundedPolyline(QPainterPath& path, std::initializer_list<Corner> corners)
{
    // The two points must differ, since the distance between them is the divisor; neighbouring
    // corners therefore may not coincide.
    const auto towards = [](QPointF from, QPointF to, qreal distance) {
        const QPointF d = to - from;
        return from + d / std::hypot(d.x(), d.y()) * distance;
    };
    // Leaves out a segment of no length, as where a corner's curve already ends on the next point.
    const auto lineTo = [&path](QPointF point) {
        if (path.currentPosition() != point)
            path.lineTo(point);
    };
    const Corner* const first = corners.begin();
    // The list needs at least one corner.
    const Corner* const last = corners.end() - 1;
    for (const Corner* corner = first; corner <= last; ++corner) {
        if (corner == first) {
            path.moveTo(corner->at);
        } else if (corner == last || corner->radius <= 0) {
            lineTo(corner->at);
        } else {
            // For the corner (5.5, 3.5) of radius 1.5 reached from (13.5, 3.5) and left towards
            // (5.5, 20.5), the line stops at (7, 3.5) and the curve ends at (5.5, 5), with the
            // corner as its control point. The radii at both ends of an edge must fit into its
            // length together, or the line would double back.
            lineTo(towards(corner->at, (corner - 1)->at, corner->radius));
            path.quadTo(corner->at, towards(corner->at, (corner + 1)->at, corner->radius));
        }
    }
}

void line(QPainterPath& path, qreal x1, qreal y1, qreal x2, qreal y2)
{
    path.moveTo(x1, y1);
    path.lineTo(x2, y2);
}

void circle(QPainterPath& path, qreal cx, qreal cy, qreal r)
{
    path.addEllipse(QPointF(cx, cy), r, r);
}

void roundedRect(QPainterPath& path, qreal x, qreal y, qreal w, qreal h, qreal r)
{
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
}

// A radius of 9 leaves 3 units to the grid's edge, more than half of the widest pen, so the ring
// is not cut at any weight.
Shape circled()
{
    Shape shape;
    circle(shape.stroke, 12, 12, 9);
    return shape;
}

Shape documentOutline()
{
    Shape shape;
    QPainterPath& p = shape.stroke;
    // Goes round from the top of the folded corner to its lower end; closing the subpath then
    // draws the slanted edge between them, and the polyline after it adds the fold.
    roundedPolyline(p, {{{13.5, 3.5}}, {{5.5, 3.5}, 1.5}, {{5.5, 20.5}, 1.5}, {{18.5, 20.5}, 1.5}, {{18.5, 8.5}}});
    p.closeSubpath();
    polyline(p, {{13.5, 3.5}, {13.5, 8.5}, {18.5, 8.5}});
    return shape;
}

// A pencil lying from the lower left to the upper right.
void pencil(QPainterPath& p, QPointF tip, qreal length, qreal width)
{
    // Unit vectors along the pencil and square to it. The y axis points down, so (s, -s) leads up
    // and to the right.
    const qreal s = std::sqrt(0.5);
    const QPointF along(s, -s);
    const QPointF across(s, s);
    // The point takes the first 3 units and `length` counts from the tip, so it has to be more
    // than 3.
    const QPointF base = tip + along * 3.0;
    const QPointF end = tip + along * length;
    p.moveTo(tip);
    p.lineTo(base + across * (width / 2));
    p.lineTo(end + across * (width / 2));
    p.lineTo(end - across * (width / 2));
    p.lineTo(base - across * (width / 2));
    p.closeSubpath();
}

QHash<QString, Shape> buildShapes()
{
    QHash<QString, Shape> shapes;
    // Takes a copy, so `s` can be emptied and used again for the next symbol. A name added twice
    // would keep only its later drawing.
    auto add = [&shapes](const char* name, Shape shape) { shapes.insert(QString::fromLatin1(name), std::move(shape)); };
    Shape s;

    s = {};
    polyline(s.stroke, {{6, 9}, {12, 15}, {18, 9}});
    add("chevron.down", s);

    s = {};
    polyline(s.stroke, {{15, 5.5}, {8.5, 12}, {15, 18.5}});
    add("chevron.left", s);

    s = {};
    polyline(s.stroke, {{9, 5.5}, {15.5, 12}, {9, 18.5}});
    add("chevron.right", s);

    s = {};
    polyline(s.stroke, {{8, 9.5}, {12, 5.5}, {16, 9.5}});
    polyline(s.stroke, {{8, 14.5}, {12, 18.5}, {16, 14.5}});
    add("chevron.up.chevron.down", s);

    s = {};
    line(s.stroke, 6.5, 6.5, 17.5, 17.5);
    line(s.stroke, 17.5, 6.5, 6.5, 17.5);
    add("xmark", s);

    s = {};
    polyline(s.stroke, {{5, 12.5}, {10, 17.5}, {19, 6.5}});
    add("checkmark", s);

    s = {};
    circle(s.stroke, 10.5, 10.5, 6.5);
    line(s.stroke, 15.3, 15.3, 20, 20);
    add("magnifyingglass", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        // Left open from (12, 5) to (19, 12), which makes room for the pencil crossing that
        // corner.
        roundedPolyline(p, {{{12, 5}}, {{4, 5}, 2.5}, {{4, 20}, 2.5}, {{19, 20}, 2.5}, {{19, 12}}});
        pencil(p, {9.5, 14.5}, 15, 3.2);
    }
    add("square.and.pencil", s);

    s = {};
    pencil(s.stroke, {4.5, 19.5}, 20, 4.2);
    add("pencil", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        // Starts and ends partway up the left edge because end corners are not rounded. The curve
        // at (3, 19) already finishes at (3, 17.5), so the last corner adds no line.
        roundedPolyline(p, {{{3, 17.5}},
                            {{3, 5}, 1.5},
                            {{9, 5}},
                            {{11, 7}},
                            {{21, 7}, 1.5},
                            {{21, 19}, 1.5},
                            {{3, 19}, 1.5},
                            {{3, 17.5}}});
        p.closeSubpath();
        line(p, 3, 10, 21, 10);
    }
    add("folder", s);

    s = {};
    roundedRect(s.stroke, 3.5, 5, 17, 15, 2.5);
    line(s.stroke, 3.5, 9.5, 20.5, 9.5);
    line(s.stroke, 8, 3, 8, 6.5);
    line(s.stroke, 16, 3, 16, 6.5);
    for (QPointF dot : {QPointF(8, 13), QPointF(12, 13), QPointF(16, 13), QPointF(8, 16.5), QPointF(12, 16.5)})
        circle(s.fill, dot.x(), dot.y(), 0.9);
    add("calendar", s);

    s = {};
    roundedRect(s.stroke, 3.5, 3.5, 17, 17, 3.5);
    circle(s.stroke, 12, 10, 3);
    // The shoulders end at 20.3, just inside the frame's lower edge at 20.5, so the strokes run
    // into each other.
    s.stroke.moveTo(7, 20.3);
    s.stroke.cubicTo(7.8, 17, 9.6, 15.5, 12, 15.5);
    s.stroke.cubicTo(14.4, 15.5, 16.2, 17, 17, 20.3);
    add("person.crop.square", s);

    s = circled();
    circle(s.stroke, 12, 9.8, 3.2);
    s.stroke.moveTo(6.2, 18.6);
    s.stroke.cubicTo(7.4, 16.1, 9.5, 15, 12, 15);
    s.stroke.cubicTo(14.5, 15, 16.6, 16.1, 17.8, 18.6);
    add("person.crop.circle", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        constexpr int teeth = 8;
        constexpr qreal outer = 9.3;
        constexpr qreal inner = 7.2;
        // Each tooth takes 45 degrees: the first has its foot from -17.1 to 17.1 degrees on the
        // inner radius and its tip from -9 to 9 on the outer one. The line to the next tooth's
        // foot draws the 10.8 degrees of valley between them.
        for (int i = 0; i < teeth; ++i) {
            const qreal centre = i * 2 * M_PI / teeth;
            const qreal pitch = 2 * M_PI / teeth;
            const QList<QPair<qreal, qreal>> corners{{centre - pitch * 0.38, inner},
                                                     {centre - pitch * 0.2, outer},
                                                     {centre + pitch * 0.2, outer},
                                                     {centre + pitch * 0.38, inner}};
            for (const auto& [angle, radius] : corners) {
                const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
                // True only for the very first corner; every later one continues the same outline.
                if (p.elementCount() == 0)
                    p.moveTo(point);
                else
                    p.lineTo(point);
            }
        }
        // Closed before the hub is added, since closing acts on the latest subpath.
        p.closeSubpath();
        circle(p, 12, 12, 3);
    }
    add("gearshape", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        p.moveTo(12, 3.5);
        p.cubicTo(16.8, 3.5, 20.5, 7, 20.5, 11.3);
        // From here to (13.8, 17.4) the outline turns inwards, which forms the notch at the lower
        // right.
        p.cubicTo(20.5, 14, 18.6, 15.2, 16.6, 15.2);
        p.lineTo(15, 15.2);
        p.cubicTo(13.8, 15.2, 13.2, 16.4, 13.8, 17.4);
        p.cubicTo(14.5, 18.6, 14, 20.5, 12, 20.5);
        p.cubicTo(7.2, 20.5, 3.5, 16.7, 3.5, 12);
        p.cubicTo(3.5, 7.3, 7.2, 3.5, 12, 3.5);
        p.closeSubpath();
        for (QPointF dot : {QPointF(7.8, 12.8), QPointF(8.6, 8.5), QPointF(12.4, 7), QPointF(16.2, 8.8)})
            circle(s.fill, dot.x(), dot.y(), 1.3);
    }
    add("paintpalette", s);

    s = {};
    roundedRect(s.stroke, 2.5, 6, 19, 12, 2);
    for (qreal y : {9.2, 12.0}) {
        for (qreal x : {5.8, 8.9, 12.0, 15.1, 18.2})
            s.fill.addRect(QRectF(x - 0.75, y - 0.75, 1.5, 1.5));
    }
    line(s.stroke, 8.5, 15, 15.5, 15);
    add("keyboard", s);

    s = circled();
    line(s.stroke, 12, 11, 12, 16.5);
    circle(s.fill, 12, 7.8, 1.15);
    add("info.circle", s);

    s = circled();
    line(s.stroke, 12, 7, 12, 13);
    circle(s.fill, 12, 16.3, 1.15);
    add("exclamationmark.circle", s);

    s = circled();
    polyline(s.stroke, {{8, 12.3}, {11, 15.3}, {16.2, 8.8}});
    add("checkmark.circle", s);

    s = {};
    {
        // The check is cut out of the disc, so whatever lies behind shows through it.
        QPainterPath disc;
        // A radius of 9.8 is the ring's 9 plus half of the regular pen's 1.6, so the disc is as
        // large as a circled symbol at regular weight.
        circle(disc, 12, 12, 9.8);
        QPainterPath check;
        polyline(check, {{8, 12.3}, {11, 15.3}, {16.2, 8.8}});
        QPainterPathStroker stroker;
        // Fixed, as the cut is part of the filled shape: the item's weight does not change it.
        stroker.setWidth(2.0);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        s.fill = disc.subtracted(stroker.createStroke(check).simplified());
    }
    add("checkmark.circle.fill", s);

    s = circled();
    line(s.stroke, 7.5, 12, 16.5, 12);
    polyline(s.stroke, {{12.8, 8.3}, {16.5, 12}, {12.8, 15.7}});
    add("arrow.right.circle", s);

    s = {};
    {
        const QRectF ring(4.5, 4.5, 15, 15);
        // Moves to the arc's start first; arcTo() alone would draw a line there from the path's
        // origin. Qt counts angles anticlockwise from three o'clock, so the negative sweep runs
        // clockwise from 20 degrees to -280, the same place as 80, and leaves a gap of 60 degrees.
        s.stroke.arcMoveTo(ring, 20);
        s.stroke.arcTo(ring, 20, -300);
        // The head sits at the arc's end, pointing along its clockwise travel.
        const qreal end = (20 - 300) * M_PI / 180;
        // The sine is subtracted because y points down: the tip lands near (13.3, 4.6), where the
        // travel is to the right and slightly down. Each arm goes 3.2 back and 3.2 aside, 45
        // degrees off the travel.
        const QPointF tip(12 + 7.5 * std::cos(end), 12 - 7.5 * std::sin(end));
        const QPointF travel(std::sin(end), std::cos(end));
        const QPointF normal(-travel.y(), travel.x());
        polyline(s.stroke, {tip - travel * 3.2 + normal * 3.2, tip, tip - travel * 3.2 - normal * 3.2});
    }
    add("arrow.clockwise", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        // The right side stays open between 8 and 16, and the arrow leaves through the gap at 12.
        roundedPolyline(p, {{{14, 8}}, {{14, 4}, 1.5}, {{4.5, 4}, 1.5}, {{4.5, 20}, 1.5}, {{14, 20}, 1.5}, {{14, 16}}});
        line(p, 9.5, 12, 20.5, 12);
        polyline(p, {{17.3, 8.8}, {20.5, 12}, {17.3, 15.2}});
    }
    add("rectangle.portrait.and.arrow.right", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        line(p, 4, 6.5, 20, 6.5);
        polyline(p, {{9, 6.5}, {9, 4.5}, {15, 4.5}, {15, 6.5}});
        // The can has no top edge of its own; the lid's line at 6.5 closes it.
        p.moveTo(6, 6.5);
        p.lineTo(7, 19);
        p.quadTo(7.2, 20.5, 8.7, 20.5);
        p.lineTo(15.3, 20.5);
        p.quadTo(16.8, 20.5, 17, 19);
        p.lineTo(18, 6.5);
        line(p, 10, 10, 10, 17);
        line(p, 14, 10, 14, 17);
    }
    add("trash", s);

    add("doc", documentOutline());

    s = documentOutline();
    line(s.stroke, 8.5, 12, 15.5, 12);
    line(s.stroke, 8.5, 15, 15.5, 15);
    line(s.stroke, 8.5, 18, 13, 18);
    add("doc.text", s);

    s = {};
    {
        roundedRect(s.stroke, 4.5, 7.5, 11, 13.5, 2);
        QPainterPath& p = s.stroke;
        // Nothing hides the rear page behind the front one, so only its visible part is drawn,
        // from the front page's top edge at (8.5, 7.5) to its right edge at (15.5, 17).
        roundedPolyline(p, {{{8.5, 7.5}}, {{8.5, 3.5}, 1.5}, {{19.5, 3.5}, 1.5}, {{19.5, 17}, 1.5}, {{15.5, 17}}});
    }
    add("doc.on.doc", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        p.moveTo(16, 8.5);
        p.lineTo(16, 16);
        // Each arc begins exactly where the line before it ends, here (16, 16), so arcTo() adds no
        // joining line. It runs through the bottom to (8, 16). Moving one point means moving its
        // arc's rectangle too.
        p.arcTo(QRectF(8, 12, 8, 8), 0, -180);
        p.lineTo(8, 6);
        p.arcTo(QRectF(8, 3.25, 5.5, 5.5), 180, -180);
        p.lineTo(13.5, 15);
        p.arcTo(QRectF(10.5, 13.5, 3, 3), 0, -180);
        p.lineTo(10.5, 8);
    }
    add("paperclip", s);

    s = {};
    roundedRect(s.stroke, 5, 10.5, 14, 10, 2.5);
    s.stroke.moveTo(8, 10.5);
    s.stroke.lineTo(8, 7.5);
    // The half circle runs over the top from (8, 7.5) to (16, 7.5), and both legs end on the
    // body's upper edge.
    s.stroke.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
    s.stroke.lineTo(16, 10.5);
    add("lock", s);

    s = {};
    roundedRect(s.stroke, 3, 4, 18, 12, 2);
    line(s.stroke, 12, 16, 12, 19.5);
    line(s.stroke, 8, 20, 16, 20);
    add("desktopcomputer", s);

    s = {};
    roundedRect(s.stroke, 3, 6.5, 18, 11, 2.5);
    line(s.stroke, 3.5, 11.5, 20.5, 11.5);
    circle(s.fill, 17, 14.5, 1);
    add("externaldrive", s);

    s = {};
    line(s.stroke, 12, 19, 12, 5);
    polyline(s.stroke, {{6.5, 10.5}, {12, 5}, {17.5, 10.5}});
    add("arrow.up", s);

    s = {};
    line(s.stroke, 12, 5, 12, 19);
    polyline(s.stroke, {{6.5, 13.5}, {12, 19}, {17.5, 13.5}});
    add("arrow.down", s);

    s = {};
    roundedRect(s.fill, 5.5, 5.5, 13, 13, 2.5);
    add("stop.fill", s);

    s = circled();
    roundedRect(s.fill, 8.75, 8.75, 6.5, 6.5, 1.2);
    add("stop.circle", s);

    s = circled();
    polyline(s.stroke, {{12, 7}, {12, 12}, {15.5, 14}});
    add("clock", s);

    s = {};
    {
        QPainterPath body;
        roundedRect(body, 3, 4, 18, 13, 5.5);
        QPainterPath tail;
        tail.moveTo(5.5, 14);
        tail.lineTo(4, 20);
        tail.lineTo(10.5, 16.5);
        tail.closeSubpath();
        // Joined into one outline, so no line shows where the tail overlaps the body.
        s.stroke = body.united(tail);
    }
    add("bubble.left", s);

    s = {};
    roundedRect(s.stroke, 3, 4.5, 18, 15, 3);
    line(s.stroke, 9.5, 4.5, 9.5, 19.5);
    line(s.stroke, 5.5, 8, 7.2, 8);
    line(s.stroke, 5.5, 10.5, 7.2, 10.5);
    line(s.stroke, 5.5, 13, 7.2, 13);
    add("sidebar.left", s);

    s = {};
    for (qreal x : {6.0, 12.0, 18.0})
        circle(s.fill, x, 12, 1.6);
    add("ellipsis", s);

    s = {};
    line(s.stroke, 12, 5, 12, 19);
    line(s.stroke, 5, 12, 19, 12);
    add("plus", s);

    s = {};
    line(s.stroke, 5, 12, 19, 12);
    add("minus", s);

    s = {};
    s.stroke.moveTo(7.5, 5);
    s.stroke.lineTo(18.5, 12);
    s.stroke.lineTo(7.5, 19);
    s.stroke.closeSubpath();
    add("play", s);

    s = {};
    {
        QPainterPath& p = s.stroke;
        circle(p, 12, 13.5, 6.5);
        p.moveTo(9.2, 7.6);
        p.cubicTo(9.2, 5.8, 10.4, 4.6, 12, 4.6);
        p.cubicTo(13.6, 4.6, 14.8, 5.8, 14.8, 7.6);
        // The line between the wings spans the body's full height, 13.5 less and plus 6.5.
        line(p, 12, 7, 12, 20);
        line(p, 10.3, 5, 8.5, 3);
        line(p, 13.7, 5, 15.5, 3);
        line(p, 5.6, 11.2, 3.5, 10.2);
        line(p, 5.6, 15.5, 3.5, 16.5);
        line(p, 18.4, 11.2, 20.5, 10.2);
        line(p, 18.4, 15.5, 20.5, 16.5);
        for (QPointF dot : {QPointF(9.4, 11.8), QPointF(14.6, 11.8), QPointF(9.4, 16), QPointF(14.6, 16)})
            circle(s.fill, dot.x(), dot.y(), 1);
    }
    add("ladybug", s);

    return shapes;
}

const QHash<QString, Shape>& shapes()
{
    // The first caller builds the table, and C++ makes any other thread arriving meanwhile wait.
    // It is const from then on, so references and iterators into it stay valid.
    static const QHash<QString, Shape> table = buildShapes();
    return table;
}

} // namespace

SymbolGlyph::SymbolGlyph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SymbolGlyph::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    // A name with no drawing leaves the box empty: said aloud, a misspelt name in a view's table fails
    // the view's tests (any warning does) instead of going unseen.
    if (!name.isEmpty() && !isKnown(name))
        qWarning() << "SymbolGlyph: no symbol is drawn for the name" << name;
    Q_EMIT nameChanged();
    update();
}

void SymbolGlyph::setSize(qreal size)
{
    // The comparison is relative, so a difference of mere rounding is ignored, while a change to
    // or from 0 passes.
    if (qFuzzyCompare(m_size, size))
        return;
    m_size = size;
    Q_EMIT sizeChanged();
    update();
}

void SymbolGlyph::setWeight(int weight)
{
    if (m_weight == weight)
        return;
    m_weight = weight;
    Q_EMIT weightChanged();
    update();
}

void SymbolGlyph::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolGlyph::paint(QPainter* painter)
{
    // The item's own width and height only place the symbol; they do not scale it.
    draw(*painter, m_name, boundingRect().center(), m_size, m_weight, m_color);
}

void SymbolGlyph::draw(QPainter& painter, const QString& name, QPointF centre, qreal size, int weight,
                       const QColor& color)
{
    const auto found = shapes().constFind(name);
    // Written as a negation so that a size that is not a number is turned away along with zero and
    // negative ones.
    if (found == shapes().constEnd() || !(size > 0))
        return;
    const qreal scale = size * pointsPerUnit;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The transform set last acts first: the grid's middle (12, 12) goes to the origin, is scaled,
    // then moved to `centre`. At size 30 the scale is 2, so the grid point (12, 3) lands 18 units
    // above the centre.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-12, -12);
    if (!found->fill.isEmpty())
        painter.fillPath(found->fill, color);
    if (!found->stroke.isEmpty()) {
        QPen pen(color, strokeUnits(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(found->stroke, pen);
    }
    painter.restore();
}

bool SymbolGlyph::isKnown(const QString& name)
{
    return shapes().contains(name);
}

QStringList SymbolGlyph::names()
{
    // A hash has no dependable order, so sorting gives callers the same list each time.
    QStringList all = shapes().keys();
    all.sort();
    return all;
}

// The side of the whole grid, margins included, rather than of the drawn lines: 20.8 for a size of
// 13.
qreal SymbolGlyph::extent(qreal size)
{
    return 24.0 * size * pointsPerUnit;
}

} // namespace qm::ui
