#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSize>

namespace qm::ui {

// Soft shadows and glows without a graphics effect module (Qt 6.4 has none for Qt Quick): the shape's
// coverage blurred like a Gaussian (three box blurs, linear in the image size whatever the radius) and
// tinted.

// Blurs the alpha of an Format_Alpha8 image in place; `radius` is the shadow radius (sigma = radius / 2).
void blurAlpha(QImage& alpha, qreal radius);
// The same on rows of bytes (`stride` apart): the pixels beyond its edges read as 0.
void blurAlpha(uchar* pixels, int width, int height, int stride, qreal radius);
// How far the blur of `radius` spreads a pixel, in pixels: a band of rows blurred with this many rows
// of context above and below it comes out as it would in the whole image.
int blurReach(qreal radius);

// An image of `size` (device pixels) holding `shape` (already in the image's coordinates) blurred by
// `radius` and filled with `color` (its own opacity included), premultiplied.
QImage shadowImage(const QPainterPath& shape, QSize size, qreal radius, const QColor& color);

} // namespace qm::ui
