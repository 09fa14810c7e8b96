/*
 * Draws a glowing mark in two parts: still artwork painted by the parent item, and a child layer
 * above it that swaps textures to breathe. A time becomes a pulse, and each change of pulse,
 * palette, size, scene or pixel ratio ends in updatePulseLayer, which works out the layer's
 * rectangle and hands it with the colour and step to the child's show. That schedules a repaint
 * only when something differs, and updatePaintNode then makes or reuses the texture of that step.
 * Geometry is computed in device pixels and divided by the ratio where items are placed.
 */
#include "QuillmereMarkGlow.h"

#include "Palette.h"
#include "QuillmereMark.h"
#include "ShadowImage.h"

#include <QPainter>
#include <QRadialGradient>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qm::ui {

namespace {

// The mark in the middle of the item, in device pixels, scaled about its centre.
QPainterPath markPath(qreal itemSize, qreal ratio, double scale)
{
    // At scale 0.98 in a 192 item the side is 62.72 and the origin 64.64, so the mark shrinks
    // evenly about the centre.
    const qreal side = QuillmereMarkGlow::markSize * scale;
    const qreal origin = (itemSize - side) / 2;
    const QPainterPath path = QuillmereMark::path(QRectF(origin, origin, side, side));
    QTransform device;
    device.scale(ratio, ratio);
    return device.map(path);
}

// The breathing layer's scene: one image node showing one of the textures, each made the first time
// its step is shown. Deleted with the scene on the render thread, and the textures with it.
class PulseNode : public QSGNode {
public:
    explicit PulseNode(QSGImageNode* image) : image(image)
    {
        image->setFlag(OwnedByParent);
        appendChildNode(image);
    }

    QSGImageNode* image;
    std::vector<std::unique_ptr<QSGTexture>> textures;
    // Differs from the item's generation, which starts at 0 and counts up, so a new node gets its
    // texture slots before one is indexed.
    int generation = -1;
};

} // namespace

double QuillmereMarkGlow::pulseAt(double time)
{
    // Time 2 gives 1, time 6 gives 0, and time 12 gives 0.5, matching the members' initial values.
    return (std::sin(time * M_PI * 0.25) + 1) * 0.5;
}

int QuillmereMarkGlow::pulseStep(double pulse)
{
    // The clamp keeps the result a valid texture index: 0.53 gives 8.48 and step 8, 0.54 gives
    // 8.64 and step 9.
    return int(std::lround(std::clamp(pulse, 0.0, 1.0) * pulseSteps));
}

QuillmereMarkGlow::QuillmereMarkGlow(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_pulseLayer(new QuillmereMarkPulse(this))
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
    m_pulseLayer->setObjectName(QStringLiteral("markPulse"));
    updatePulseLayer();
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
    updatePulseLayer();
}

void QuillmereMarkGlow::setPalette(ThemePalette* palette)
{
    if (m_palette == palette)
        return;
    m_palette = palette;
    Q_EMIT paletteChanged();
    // The halo and outer glow are painted here in palette colours, so this item repaints as well
    // as its child.
    update();
    updatePulseLayer();
}

void QuillmereMarkGlow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        updatePulseLayer();
}

void QuillmereMarkGlow::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    // Both changes can alter the window's pixel ratio, which sizes the layer and its drawings.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        updatePulseLayer();
}

// Scale and glow radius both grow with the pulse, so pulse 1 bounds every step. One rectangle for
// all steps also keeps the look equal while breathing; a rectangle per step would discard the
// textures at each change.
QRect QuillmereMarkGlow::pulseLayer(qreal side, qreal ratio)
{
    // The mark at its largest with the widest glow's reach around it, and a pixel for anti-aliasing.
    const int reach = blurReach(glowRadius(1) * ratio) + 1;
    return markPath(side, ratio, scale(1)).boundingRect().toAlignedRect().adjusted(-reach, -reach, reach, reach)
        & QRect(QPoint(0, 0), (QSizeF(side, side) * ratio).toSize());
}

QImage QuillmereMarkGlow::pulseImage(int step, QColor brand, qreal side, qreal ratio, QRect layer)
{
    if (layer.isEmpty())
        return {};
    const double pulse = stepPulse(step);
    const double scale = QuillmereMarkGlow::scale(pulse);
    QColor inner = brand;
    inner.setAlphaF(float(glowOpacity(pulse)));
    // Shifted so that the layer's corner becomes the image's origin.
    const QPainterPath mark = markPath(side, ratio, scale).translated(-layer.topLeft());
    QImage image = shadowImage(mark, layer.size(), glowRadius(pulse) * ratio * scale, inner);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(mark, brand);
    return image;
}

void QuillmereMarkGlow::updatePulseLayer()
{
    const Palette& palette = m_palette ? m_palette->values() : Palette::defaultPalette();
    const qreal side = std::min(width(), height());
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QRect layer = pulseLayer(side, ratio);
    // Centres the square in the item: at 200 x 192 it starts at (4, 0).
    const QPointF square(width() / 2 - side / 2, height() / 2 - side / 2);
    m_pulseLayer->setPosition(square + QPointF(layer.topLeft()) / ratio);
    m_pulseLayer->setSize(QSizeF(layer.size()) / ratio);
    m_pulseLayer->show({palette.brand, side, ratio, layer}, pulseStep(m_pulse));
}

QuillmereMarkPulse::QuillmereMarkPulse(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void QuillmereMarkPulse::show(const Look& look, int step)
{
    if (look == m_look && step == m_step)
        return;
    // Only a new look outdates the textures; a new step merely selects another one. The comparison
    // must come before m_look is overwritten.
    if (!(look == m_look))
        ++m_generation;
    m_look = look;
    m_step = step;
    update();
}

// Runs on the scene graph's render thread while the GUI thread waits, so it reads the item's
// members without a lock.
QSGNode* QuillmereMarkPulse::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<PulseNode*>(old);
    if (m_look.layer.isEmpty() || m_step < 0 || !window()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new PulseNode(window()->createImageNode());
    // Declared outside the block so the old textures live until the function returns, after
    // setTexture has replaced the one in use. The swap leaves the node's vector empty, so resizing
    // yields 17 null slots, for steps 0 to 16.
    std::vector<std::unique_ptr<QSGTexture>> stale;
    if (node->generation != m_generation) {
        stale.swap(node->textures);
        node->textures.resize(size_t(QuillmereMarkGlow::pulseSteps) + 1);
        node->generation = m_generation;
    }
    std::unique_ptr<QSGTexture>& texture = node->textures[size_t(m_step)];
    if (!texture) {
        const QImage image = QuillmereMarkGlow::pulseImage(m_step, m_look.brand, m_look.side, m_look.ratio, m_look.layer);
        texture.reset(window()->createTextureFromImage(image));
    }
    // The textures of an older look go once the node no longer shows one of them.
    node->image->setTexture(texture.get());
    // The item's size is the layer's divided by the ratio, so one texel covers one device pixel.
    node->image->setRect(boundingRect());
    node->image->setFiltering(QSGTexture::Linear);
    return node;
}

void QuillmereMarkGlow::paint(QPainter* painter)
{
    const Palette& palette = m_palette ? m_palette->values() : Palette::defaultPalette();
    const qreal side = std::min(width(), height());
    const QPointF centre(width() / 2, height() / 2);
    painter->setRenderHint(QPainter::Antialiasing);

    // The radius is 96 whatever the item's size. Only the alpha varies between stops, so the
    // surface colour fades out without darkening, and beyond the last stop the fill stays
    // transparent.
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
    // The blurred image is kept between paints and rebuilt when its pixel size, ratio or brand
    // colour changes. It uses scale 1 and a fixed radius and opacity, so the pulse has no part in
    // it.
    if (m_outerGlow.size() != pixels || m_outerRatio != ratio || m_outerColor != palette.brand) {
        QColor outer = palette.brand;
        outer.setAlphaF(0.12f);
        m_outerGlow = shadowImage(markPath(side, ratio, 1.0), pixels, 32 * ratio, outer);
        m_outerRatio = ratio;
        m_outerColor = palette.brand;
    }
    painter->drawImage(target, m_outerGlow);
}

} // namespace qm::ui
