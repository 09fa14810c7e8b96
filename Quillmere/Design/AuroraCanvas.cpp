#include "AuroraCanvas.h"

#include "Palette.h"

#include <QQuickWindow>
#include <QRunnable>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTextureMaterial>

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qm::ui {

AuroraCanvas::AuroraCanvas(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::NoButton);
}

namespace {

// After each of the next `frames` frames of `window`, hands the heap's free pages back to the system.
// The frame after the canvas goes deletes its scene node and so its last texture; the graphics
// backend lets go of that texture's storage only at a frame after that one.
void trimAfterFrames(QPointer<QQuickWindow> window, int frames)
{
#if defined(__GLIBC__)
    if (!window || frames <= 0)
        return;
    window->scheduleRenderJob(QRunnable::create([window, frames] {
        malloc_trim(0);
        // Back on the window's own thread (this may run on a render thread).
        QMetaObject::invokeMethod(window, [window, frames] { trimAfterFrames(window, frames - 1); },
                                  Qt::QueuedConnection);
    }), QQuickWindow::AfterSwapStage);
    window->update();
#else
    Q_UNUSED(window);
    Q_UNUSED(frames);
#endif
}

} // namespace

AuroraCanvas::~AuroraCanvas()
{
    // The frames were several window-sized buffers, made and dropped many times a second, and the
    // allocator keeps the pages of what was dropped resident in holes of its heap: about 15 MB once
    // the aurora made way for a chat. Hand them back to the system once the window dropped the last
    // texture made from a frame.
    trimAfterFrames(m_window, 2);
}

void AuroraCanvas::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange && value.window)
        m_window = value.window;
    QQuickItem::itemChange(change, value);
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
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        invalidate();
}

void AuroraCanvas::updatePolish()
{
    const Palette& palette = m_palette ? m_palette->values() : Palette::defaultPalette();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    m_renderer.render(m_frame, size(), m_nominal, ratio, m_time, palette.aurora, palette.auroraIsDark);
    ++m_frameNumber;
    Q_EMIT frameRendered();
}

namespace {

// The frame's texture, drawn only where the frame has ink: the field lights about half the canvas, and a
// software rasteriser pays for every pixel a quad covers, transparent or not.
class InkedFrameNode : public QSGGeometryNode {
public:
    InkedFrameNode()
        : m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0)
    {
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        setGeometry(&m_geometry);
        // One texel per device pixel: the nearest is exact, and much cheaper than blending four.
        m_material.setFiltering(QSGTexture::Nearest);
        m_material.setFlag(QSGMaterial::Blending, true);
        setMaterial(&m_material);
    }

    void show(std::unique_ptr<QSGTexture> texture, const std::vector<QRect>& inked, QSize pixels, qreal ratio)
    {
        m_material.setTexture(texture.get());
        m_texture = std::move(texture);
        m_geometry.allocate(int(inked.size()) * 6);
        QSGGeometry::TexturedPoint2D* vertex = m_geometry.vertexDataAsTexturedPoint2D();
        const auto corner = [&](int x, int y) {
            (vertex++)->set(float(x / ratio), float(y / ratio), float(double(x) / pixels.width()),
                            float(double(y) / pixels.height()));
        };
        for (const QRect& rect : inked) {
            const int left = rect.left();
            const int top = rect.top();
            const int right = rect.right() + 1;
            const int bottom = rect.bottom() + 1;
            corner(left, top);
            corner(right, top);
            corner(left, bottom);
            corner(right, top);
            corner(right, bottom);
            corner(left, bottom);
        }
        markDirty(DirtyGeometry | DirtyMaterial);
    }

private:
    QSGGeometry m_geometry;
    QSGTextureMaterial m_material;
    std::unique_ptr<QSGTexture> m_texture;
};

class FrameNode : public QSGNode {
public:
    // Qt's software renderer draws no geometry of an item's own, and repaints only what changed by
    // itself: it gets the frame whole.
    explicit FrameNode(QQuickWindow* window)
    {
        if (window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
            m_whole = window->createImageNode();
            m_whole->setOwnsTexture(true);
            m_whole->setFiltering(QSGTexture::Nearest);
            m_whole->setFlag(OwnedByParent);
            appendChildNode(m_whole);
        } else {
            m_inked = new InkedFrameNode;
            m_inked->setFlag(OwnedByParent);
            appendChildNode(m_inked);
        }
    }

    // The texture takes the frame as it is (it shares the image until it has uploaded it).
    void show(QQuickWindow* window, const QImage& frame, const std::vector<QRect>& inked)
    {
        std::unique_ptr<QSGTexture> texture(window->createTextureFromImage(frame));
        if (m_inked) {
            m_inked->show(std::move(texture), inked, frame.size(), frame.devicePixelRatio());
            return;
        }
        m_whole->setTexture(texture.release());
        m_whole->setRect(QRectF(QPointF(0, 0), QSizeF(frame.size()) / frame.devicePixelRatio()));
    }

    int frameNumber = -1;

private:
    QSGImageNode* m_whole = nullptr;
    InkedFrameNode* m_inked = nullptr;
};

} // namespace

QSGNode* AuroraCanvas::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<FrameNode*>(old);
    if (m_frame.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new FrameNode(window());
    if (node->frameNumber != m_frameNumber) {
        node->show(window(), m_frame, m_renderer.inked());
        node->frameNumber = m_frameNumber;
    }
    return node;
}

} // namespace qm::ui
