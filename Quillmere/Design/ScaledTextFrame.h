#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Draws its one child, a text item, at `factor` times the size it is laid out at, so text reaches sizes
// between whole pixels: Qt lays out and draws every font at a whole pixel size (17.5 draws as 18), so a
// body of 14 at a text scale of 1.25 is laid out at 14 and drawn scaled by 1.25, which makes its glyphs,
// advances, line heights and spacings exactly 1.25 times their whole-pixel values. Glyphs are drawn
// from their outlines (distance fields on the GPU, paths in the software renderer), never from a scaled
// bitmap, so the text stays sharp; at a factor of 1 nothing is scaled.
//
// The frame's geometry is the drawn one: its implicit size is the child's times the factor, and when the
// frame is given a width the child is laid out at that width divided by the factor, so it wraps at the
// frame's edge (a wrapping child's natural width is then not measured, and the frame's implicit width
// stays as it was: measuring would lay the text out a second time). Qt Quick maps pointer positions,
// the cursor and selection rectangles and accessible extents through the child's scale. Everything is
// set on the child directly as it is created, so it is laid out once, at its final width.
class ScaledTextFrame : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal factor READ factor WRITE setFactor NOTIFY factorChanged FINAL)
public:
    explicit ScaledTextFrame(QQuickItem* parent = nullptr);

    qreal factor() const { return m_factor; }
    void setFactor(qreal factor);

Q_SIGNALS:
    void factorChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void fitImplicitSize();
    void fitContentWidth();

    QPointer<QQuickItem> m_content;
    qreal m_factor = 1;
};

} // namespace qm::ui
