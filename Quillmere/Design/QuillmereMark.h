#pragma once

#include <QPainterPath>
#include <QRectF>

namespace qm::ui {

// The product mark: a triangle standing on its base whose three sides bend inward to a semicircular
// bite at their middle, designed on a 100 x 100 square (y down). The one definition of the mark: the
// glowing mark, the settings and the tray icon all draw this path.
struct QuillmereMark {
    // The closed outline scaled uniformly by min(width, height) / 100, anchored at the rectangle's
    // top-left corner (not centred). An empty rectangle gives an empty path.
    static QPainterPath path(const QRectF& rect);
};

} // namespace qm::ui
