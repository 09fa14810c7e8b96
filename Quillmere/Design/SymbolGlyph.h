#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace qm::ui {

// Our own drawing of every named symbol the application uses ("chevron.down", "xmark", "folder", ...):
// Linux has no system catalogue of them. A symbol scales like text: at `size` (the point size of the
// text it stands beside) it is drawn as a vector outline whose stroke follows `weight`, in `color`,
// centred in the item. ControlSymbol places it in the kit's 18 x 18 box. A name it does not draw
// (names() lists those it does) leaves the item empty and logs a warning.
class SymbolGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged FINAL)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY weightChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    Q_PROPERTY(bool known READ known NOTIFY nameChanged FINAL)
public:
    explicit SymbolGlyph(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool known() const { return isKnown(m_name); }

    void paint(QPainter* painter) override;

    // For C++ drawings (the tray icon): `name` at `size` and `weight` centred on `centre`.
    static void draw(QPainter& painter, const QString& name, QPointF centre, qreal size, int weight, const QColor& color);
    static bool isKnown(const QString& name);
    static QStringList names();
    // The side of the square a symbol of `size` may cover (most symbols stay well inside it).
    static qreal extent(qreal size);

Q_SIGNALS:
    void nameChanged();
    void sizeChanged();
    void weightChanged();
    void colorChanged();

private:
    QString m_name;
    qreal m_size = 13;
    int m_weight = QFont::Normal;
    QColor m_color = Qt::black;
};

} // namespace qm::ui
