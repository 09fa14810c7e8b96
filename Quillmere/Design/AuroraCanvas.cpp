#include "AuroraCanvas.h"

#include "Palette.h"

#include <QQuickWindow>
#include <QRunnable>
#include <QSGImageNode>
#include <QSGTexture>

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

class FrameNode : public QSGNode {
public:
    explicit FrameNode(QSGImageNode* image) : image(image)
    {
        image->setOwnsTexture(true);
        image->setFlag(OwnedByParent);
        appendChildNode(image);
    }
    QSGImageNode* image;
    int frameNumber = -1;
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
        node = new FrameNode(window()->createImageNode());
    if (node->frameNumber != m_frameNumber) {
        // The texture takes the frame as it is (it shares the image until it has uploaded it).
        node->image->setTexture(window()->createTextureFromImage(m_frame));
        node->frameNumber = m_frameNumber;
    }
    node->image->setRect(QRectF(QPointF(0, 0), QSizeF(m_frame.size()) / m_frame.devicePixelRatio()));
    node->image->setFiltering(QSGTexture::Linear);
    return node;
}

} // namespace qm::ui
