#pragma once

#include "Palette.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class QuillmereMarkPulse;

// The glowing product mark's drawing, 192 x 192: a halo of the surface colour, then the mark filled in
// the brand colour at 64 x 64 in the middle with two brand glows, breathing with `pulse` (0 to 1): the
// inner glow's opacity 0.25 + 0.12 u and radius 16 + 5 u, a steady outer glow (0.12, radius 32), the
// whole scaled by 0.98 + 0.02 u. GlowingQuillmereMark drives the pulse from the animation clock.
// This item paints what stands still (the halo and the outer glow) once; what breathes (the inner glow
// and the mark) is its child QuillmereMarkPulse, a layer just large enough for the glow that shows
// one of `pulseSteps` + 1 drawings, each made once. A step is a 16th of the pulse (0.0075 of opacity,
// 0.31 pixels of radius), so what shows is never more than half a step from the exact pulse, and the
// window is drawn again only when the step changes: four times a second on average, not twenty, for a
// change no one can see between two steps. Under reduced motion the still pulse, 0.5, is a step.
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
    static constexpr int pulseSteps = 16;

    // u = (sin(t pi / 4) + 1) / 2: 0 to 1 and back every 8 seconds.
    static double pulseAt(double time);
    static double glowOpacity(double pulse) { return 0.25 + 0.12 * pulse; }
    static double glowRadius(double pulse) { return 16 + 5 * pulse; }
    static double scale(double pulse) { return 0.98 + 0.02 * pulse; }
    // The step shown for a pulse, 0 to pulseSteps, and the pulse a step is drawn for.
    static int pulseStep(double pulse);
    static double stepPulse(int step) { return double(step) / pulseSteps; }

    explicit QuillmereMarkGlow(QQuickItem* parent = nullptr);

    double time() const { return m_time; }
    void setTime(double time);
    double pulse() const { return m_pulse; }
    void setPulse(double pulse);
    ThemePalette* palette() const { return m_palette; }
    void setPalette(ThemePalette* palette);

    void paint(QPainter* painter) override;

    // The breathing layer's drawing for `step`: the inner glow and the mark in `brand`, for a mark
    // square of `side` logical pixels at `ratio`, cut to `layer` (device pixels within the square).
    static QImage pulseImage(int step, QColor brand, qreal side, qreal ratio, QRect layer);
    // The part of the square (device pixels) the breathing layer can draw on at any step.
    static QRect pulseLayer(qreal side, qreal ratio);

Q_SIGNALS:
    void pulseChanged();
    void paletteChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    // Hands the breathing layer its place, its colour and the current step.
    void updatePulseLayer();

    double m_time = 12;
    double m_pulse = 0.5;
    ThemePalette* m_palette = nullptr;
    QImage m_outerGlow;
    qreal m_outerRatio = 0;
    QColor m_outerColor;
    QuillmereMarkPulse* m_pulseLayer = nullptr;
};

// The breathing layer of QuillmereMarkGlow: shows the drawing of one pulse step. Each step's drawing
// becomes a texture the first time it is shown and is only shown again after that, until the colour,
// the size or the pixel ratio changes.
class QuillmereMarkPulse : public QQuickItem {
    Q_OBJECT
public:
    struct Look {
        QColor brand;
        qreal side = 0;
        qreal ratio = 1;
        QRect layer;
        bool operator==(const Look&) const = default;
    };

    explicit QuillmereMarkPulse(QQuickItem* parent = nullptr);

    int step() const { return m_step; }
    void show(const Look& look, int step);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    Look m_look;
    int m_generation = 0;
    int m_step = -1;
};

} // namespace qm::ui
