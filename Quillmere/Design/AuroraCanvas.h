#pragma once

#include "Palette.h"

#include "AuroraField.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Shows the aurora's letter field for `time` in its window's palette. The frame is drawn on the GUI
// thread when the time, size or palette changes, and becomes the texture the scene shows as it stands
// (no copy through a painter). Part of AuroraBackdrop; hidden from accessibility and takes no input.
class AuroraCanvas : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged FINAL)
    Q_PROPERTY(QSizeF nominalSize READ nominalSize WRITE setNominalSize NOTIFY nominalSizeChanged FINAL)
    Q_PROPERTY(qm::ui::ThemePalette* palette READ palette WRITE setPalette NOTIFY paletteChanged FINAL)
    Q_PROPERTY(int litCells READ litCells NOTIFY frameRendered FINAL)
public:
    explicit AuroraCanvas(QQuickItem* parent = nullptr);
    ~AuroraCanvas() override;

    double time() const { return m_time; }
    void setTime(double time);
    QSizeF nominalSize() const { return m_nominal; }
    void setNominalSize(QSizeF size);
    ThemePalette* palette() const { return m_palette; }
    void setPalette(ThemePalette* palette);
    int litCells() const { return m_renderer.litCells(); }
    const QImage& frame() const { return m_frame; }

Q_SIGNALS:
    void timeChanged();
    void nominalSizeChanged();
    void paletteChanged();
    void frameRendered();

protected:
    void updatePolish() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void invalidate();

    double m_time = 12;
    QSizeF m_nominal{1000, 840};
    ThemePalette* m_palette = nullptr;
    AuroraRenderer m_renderer;
    QImage m_frame;
    // Bumped by every rendered frame: the scene takes a frame once.
    int m_frameNumber = 0;
    // The window last shown in, whose next frame drops the last texture made from a frame.
    QPointer<QQuickWindow> m_window;
};

} // namespace qm::ui
