#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace qm::ui {

// The two-column layout of a settings row: the label block on the leading side, the control column
// (half the room, at most 184 points) on the trailing side, 16 points between them, the two first
// text baselines on one line. Nothing is cached: each size query and each placement measures anew.
class SettingsRowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The label block and the control, both children of this item.
    Q_PROPERTY(QQuickItem* label READ label WRITE setLabel NOTIFY labelChanged FINAL)
    Q_PROPERTY(QQuickItem* control READ control WRITE setControl NOTIFY controlChanged FINAL)
    // Whether the control has a first text baseline of its own (a switch has none).
    Q_PROPERTY(bool controlHasBaseline READ controlHasBaseline WRITE setControlHasBaseline NOTIFY controlChanged FINAL)

public:
    static constexpr double columnGap = 16;
    static constexpr double maximumControlWidth = 184;
    static constexpr double minimumHeight = 48;
    // The width measured when nobody proposes one.
    static constexpr double unspecifiedWidth = 400;

    // What a subview answers when offered a width: its height and, where it has text, its first baseline.
    struct Fit {
        double height = 0;
        std::optional<double> firstBaseline;
    };
    using Subview = std::function<Fit(double proposedWidth)>;

    struct Measure {
        QSizeF label;
        QSizeF control;
        double labelY = 0;
        double controlY = 0;
    };
    struct Placement {
        QRectF label;
        QRectF control;
    };

    static Measure measure(double width, const Subview& label, const Subview& control);
    // The height the layout asks for at a proposed width (none: unspecifiedWidth); never under 48.
    static double fittingHeight(std::optional<double> proposedWidth, const Subview& label, const Subview& control);
    // Where the two subviews go in `bounds`: content centred vertically, starting at the top when taller.
    static Placement place(const QRectF& bounds, const Subview& label, const Subview& control);

    explicit SettingsRowLayout(QQuickItem* parent = nullptr);

    QQuickItem* label() const { return m_label; }
    void setLabel(QQuickItem* item);
    QQuickItem* control() const { return m_control; }
    void setControl(QQuickItem* item);
    bool controlHasBaseline() const { return m_controlHasBaseline; }
    void setControlHasBaseline(bool value);

Q_SIGNALS:
    void labelChanged();
    void controlChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void watch(QQuickItem* item);
    Subview fitOf(QQuickItem* item, bool hasBaseline) const;

    QPointer<QQuickItem> m_label;
    QPointer<QQuickItem> m_control;
    bool m_controlHasBaseline = false;
};

} // namespace qm::ui
