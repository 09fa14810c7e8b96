#include "QuillmereMark.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace qm::ui {

namespace {

// A half circle about (cx, cy) of radius 10 from `start` to `end` (radians, measured towards +y),
// turning through decreasing angles; a straight segment first joins the current point to its start.
void halfCircle(QPainterPath& path, double cx, double cy, double start)
{
    constexpr double radius = 10;
    const QRectF box(cx - radius, cy - radius, 2 * radius, 2 * radius);
    // In y-down design space an angle a (towards +y) is QPainterPath's -a (counter-clockwise degrees);
    // decreasing design angles are a positive QPainterPath sweep.
    const double startDegrees = -start * 180.0 / M_PI;
    path.lineTo(cx + radius * std::cos(start), cy + radius * std::sin(start));
    path.arcTo(box, startDegrees, 180.0);
}

QPainterPath designPath()
{
    QPainterPath path;
    path.moveTo(93.3, 87.5);
    path.lineTo(60, 80);
    halfCircle(path, 50, 80, 0);
    path.lineTo(6.7, 87.5);
    path.lineTo(29.84, 62.41);
    halfCircle(path, 34.84, 53.75, 2 * M_PI / 3);
    path.lineTo(50, 12.5);
    path.lineTo(60.16, 45.09);
    halfCircle(path, 65.16, 53.75, 4 * M_PI / 3);
    path.closeSubpath();
    return path;
}

} // namespace

QPainterPath QuillmereMark::path(const QRectF& rect)
{
    const double scale = std::min(rect.width(), rect.height()) / 100.0;
    if (!(scale > 0))
        return {};
    static const QPainterPath design = designPath();
    QTransform transform;
    transform.translate(rect.left(), rect.top());
    transform.scale(scale, scale);
    return transform.map(design);
}

} // namespace qm::ui
