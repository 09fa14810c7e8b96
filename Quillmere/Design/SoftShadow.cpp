/*
 * Draws a blurred, tinted rounded rectangle from an image kept between paints. The setters and a
 * change of size go through changed(), which empties that image and asks for a repaint; the next
 * paint() builds it again with shadowImage(). It is built in device pixels, so paint() also
 * compares pixel sizes, which catches a window moving to a screen of another ratio.
 */
#include "SoftShadow.h"

#include "ShadowImage.h"

#include <QPainter>
#include <QQuickWindow>

namespace qm::ui {

SoftShadow::SoftShadow(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void SoftShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        changed();
}

void SoftShadow::changed()
{
    m_cache = {};
    update();
}

// The old image is dropped before the signal goes out, so a handler never meets a new value beside
// a stale image.
#define QM_SHADOW_SETTER(setter, member, type)                                                              \
    void SoftShadow::setter(type value)                                                                       \
    {                                                                                                         \
        if (member == value)                                                                                  \
            return;                                                                                           \
        member = value;                                                                                       \
        changed();                                                                                            \
        Q_EMIT shapeChanged();                                                                                \
    }
QM_SHADOW_SETTER(setMargin, m_margin, qreal)
QM_SHADOW_SETTER(setCornerRadius, m_cornerRadius, qreal)
QM_SHADOW_SETTER(setRadius, m_radius, qreal)
QM_SHADOW_SETTER(setOffsetX, m_offsetX, qreal)
QM_SHADOW_SETTER(setOffsetY, m_offsetY, qreal)
QM_SHADOW_SETTER(setColor, m_color, const QColor&)
#undef QM_SHADOW_SETTER

void SoftShadow::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    if (m_cache.isNull() || m_cacheSize != pixels) {
        QPainterPath card;
        const QRectF rect = QRectF(0, 0, width(), height())
                                .adjusted(m_margin, m_margin, -m_margin, -m_margin)
                                .translated(m_offsetX, m_offsetY);
        // Shape, corners and blur all scale by the ratio. A 100 by 100 item at ratio 2 with the
        // default values gives a card at (48, 58), 104 pixels across, with corners of 32.
        card.addRoundedRect(QRectF(rect.topLeft() * ratio, rect.size() * ratio), m_cornerRadius * ratio,
                            m_cornerRadius * ratio);
        m_cache = shadowImage(card, pixels, m_radius * ratio, m_color);
        // Makes drawImage() lay the 200 by 200 pixels of that example over 100 by 100 units.
        m_cache.setDevicePixelRatio(ratio);
        m_cacheSize = pixels;
    }
    painter->drawImage(QPointF(0, 0), m_cache);
}

} // namespace qm::ui
