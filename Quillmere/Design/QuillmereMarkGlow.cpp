#include "QuillmereMarkGlow.h"

#include "Palette.h"
#include "QuillmereMark.h"
#include "ShadowImage.h"

#include <QPainter>
#include <QRadialGradient>
#include <QQuickWindow>

#include <cmath>

namespace qm::ui {

namespace {

// The mark in the middle of the item, in device pixels, scaled about its centre.
QPainterPath markPath(qreal itemSize, qreal ratio, double scale)
{
    const qreal side = QuillmereMarkGlow::markSize * scale;
    const qreal origin = (itemSize - side) / 2;
    const QPainterPath path = QuillmereMark::path(QRectF(origin, origin, side, side));
    QTransform device;
    device.scale(ratio, ratio);
    return device.map(path);
}

} // namespace

double QuillmereMarkGlow::pulseAt(double time)
{
    return (std::sin(time * M_PI * 0.25) + 1) * 0.5;
}

QuillmereMarkGlow::QuillmereMarkGlow(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
}

void QuillmereMarkGlow::setTime(double time)
{
    if (m_time == time)
        return;
    m_time = time;
    setPulse(pulseAt(time));
}

void QuillmereMarkGlow::setPulse(double pulse)
{
    if (m_pulse == pulse)
        return;
    m_pulse = pulse;
    Q_EMIT pulseChanged();
    update();
}

void QuillmereMarkGlow::setPalette(ThemePalette* palette)
{
    if (m_palette == palette)
        return;
    m_palette = palette;
    Q_EMIT paletteChanged();
    update();
}

void QuillmereMarkGlow::paint(QPainter* painter)
{
    const Palette& palette = m_palette ? m_palette->values() : Palette::defaultPalette();
    const qreal side = std::min(width(), height());
    const QPointF centre(width() / 2, height() / 2);
    painter->setRenderHint(QPainter::Antialiasing);

    QRadialGradient halo(centre, haloSize / 2);
    QColor surface = palette.surface;
    for (auto [stop, opacity] : {std::pair{0.0, 0.92}, {0.45, 0.6}, {1.0, 0.0}}) {
        surface.setAlphaF(float(opacity));
        halo.setColorAt(stop, surface);
    }
    painter->fillRect(QRectF(0, 0, width(), height()), halo);

    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(side, side) * ratio).toSize();
    const QRectF target(centre.x() - side / 2, centre.y() - side / 2, side, side);
    if (m_outerGlow.size() != pixels || m_outerRatio != ratio || m_outerColor != palette.brand) {
        QColor outer = palette.brand;
        outer.setAlphaF(0.12f);
        m_outerGlow = shadowImage(markPath(side, ratio, 1.0), pixels, 32 * ratio, outer);
        m_outerRatio = ratio;
        m_outerColor = palette.brand;
    }
    painter->drawImage(target, m_outerGlow);

    const double scale = QuillmereMarkGlow::scale(m_pulse);
    QColor inner = palette.brand;
    inner.setAlphaF(float(glowOpacity(m_pulse)));
    const QPainterPath mark = markPath(side, ratio, scale);
    painter->drawImage(target, shadowImage(mark, pixels, glowRadius(m_pulse) * ratio * scale, inner));

    painter->save();
    painter->translate(target.topLeft());
    painter->scale(1 / ratio, 1 / ratio);
    painter->fillPath(mark, palette.brand);
    painter->restore();
}

} // namespace qm::ui
