#pragma once

#include "Palette.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The glowing product mark's drawing, 192 x 192: a halo of the surface colour, then the mark filled in
// the brand colour at 64 x 64 in the middle with two brand glows, breathing with `pulse` (0 to 1): the
// inner glow's opacity 0.25 + 0.12 u and radius 16 + 5 u, a steady outer glow (0.12, radius 32), the
// whole scaled by 0.98 + 0.02 u. GlowingQuillmereMark drives the pulse from the animation clock.
class QuillmereMarkGlow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The animation time; the pulse follows it.
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY pulseChanged FINAL)
    Q_PROPERTY(double pulse READ pulse WRITE setPulse NOTIFY pulseChanged FINAL)
    Q_PROPERTY(qm::ui::ThemePalette* palette READ palette WRITE setPalette NOTIFY paletteChanged FINAL)
public:
    static constexpr qreal markSize = 64;
    static constexpr qreal haloSize = 192;

    // u = (sin(t pi / 4) + 1) / 2: 0 to 1 and back every 8 seconds.
    static double pulseAt(double time);
    static double glowOpacity(double pulse) { return 0.25 + 0.12 * pulse; }
    static double glowRadius(double pulse) { return 16 + 5 * pulse; }
    static double scale(double pulse) { return 0.98 + 0.02 * pulse; }

    explicit QuillmereMarkGlow(QQuickItem* parent = nullptr);

    double time() const { return m_time; }
    void setTime(double time);
    double pulse() const { return m_pulse; }
    void setPulse(double pulse);
    ThemePalette* palette() const { return m_palette; }
    void setPalette(ThemePalette* palette);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void pulseChanged();
    void paletteChanged();

private:
    double m_time = 12;
    double m_pulse = 0.5;
    ThemePalette* m_palette = nullptr;
    QImage m_outerGlow;
    qreal m_outerRatio = 0;
    QColor m_outerColor;
};

} // namespace qm::ui
