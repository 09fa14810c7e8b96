#include "AuroraCanvas.h"

#include "Palette.h"

#include <QPainter>
#include <QQuickWindow>

namespace qm::ui {

AuroraCanvas::AuroraCanvas(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void AuroraCanvas::invalidate()
{
    polish();
    update();
}

void AuroraCanvas::setTime(double time)
{
    if (m_time == time)
        return;
    m_time = time;
    Q_EMIT timeChanged();
    invalidate();
}

void AuroraCanvas::setNominalSize(QSizeF size)
{
    if (m_nominal == size)
        return;
    m_nominal = size;
    Q_EMIT nominalSizeChanged();
    invalidate();
}

void AuroraCanvas::setPalette(ThemePalette* palette)
{
    if (m_palette == palette)
        return;
    m_palette = palette;
    Q_EMIT paletteChanged();
    invalidate();
}

void AuroraCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        invalidate();
}

void AuroraCanvas::updatePolish()
{
    const Palette& palette = m_palette ? m_palette->values() : Palette::defaultPalette();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    m_renderer.render(m_frame, size(), m_nominal, ratio, m_time, palette.aurora, palette.auroraIsDark);
    Q_EMIT frameRendered();
}

void AuroraCanvas::paint(QPainter* painter)
{
    if (!m_frame.isNull())
        painter->drawImage(QPointF(0, 0), m_frame);
}

} // namespace qm::ui
