#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The drop shadow of a rounded card (popover surfaces, sheets). Place it over the card's rectangle,
// grown by `margin` on every side so the blur has room: it draws the card's rounded rectangle, moved by
// the offset, blurred by `radius`, in `color`.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetX READ offsetX WRITE setOffsetX NOTIFY shapeChanged FINAL)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged FINAL)
public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal offsetX() const { return m_offsetX; }
    void setOffsetX(qreal offset);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offset);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void shapeChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void changed();

    qreal m_margin = 24;
    qreal m_cornerRadius = 16;
    qreal m_radius = 12;
    qreal m_offsetX = 0;
    qreal m_offsetY = 5;
    QColor m_color = QColor::fromRgbF(0, 0, 0, 0.16f);
    QImage m_cache;
    QSize m_cacheSize;
};

} // namespace qm::ui
