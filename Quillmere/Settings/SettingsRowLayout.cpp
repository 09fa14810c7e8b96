/*
 * Lays out a settings row in two steps: measure splits the width and asks each side for its height
 * and baseline, then fittingHeight or place turns the answers into a height or two rectangles.
 * These three are static and know the sides only as callbacks, which fitOf builds from the real
 * items. Changes of size, items or baselines only call polish, so several of them before a frame
 * share one updatePolish pass.
 */
#include "Quillmere/Settings/SettingsRowLayout.h"

#include <algorithm>
#include <cmath>

namespace qm::ui {

namespace {

// A width that is not a finite number lays out as nothing rather than spreading NaN into the scene.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

} // namespace

SettingsRowLayout::Measure SettingsRowLayout::measure(double width, const Subview& label, const Subview& control)
{
    // The gap comes off first, and a row narrower than the gap leaves zero, not a negative width.
    // At 400 wide, 384 remain: half is 192, capped to 184, so the label gets 200. At 216 wide, 200
    // remain and each side gets 100.
    const double available = std::max(finiteOrZero(width) - columnGap, 0.0);
    const double controlWidth = std::min(available * 0.5, maximumControlWidth);
    const double labelWidth = available - controlWidth;

    const Fit labelFit = label(labelWidth);
    const Fit controlFit = control(controlWidth);
    const double labelBaseline = finiteOrZero(labelFit.firstBaseline.value_or(0));
    // A control without text of its own sits on the label's baseline: neither moves.
    const double controlBaseline = controlFit.firstBaseline ? finiteOrZero(*controlFit.firstBaseline) : labelBaseline;

    Measure result;
    result.label = QSizeF(labelWidth, std::max(finiteOrZero(labelFit.height), 0.0));
    result.control = QSizeF(controlWidth, std::max(finiteOrZero(controlFit.height), 0.0));
    // Only the side whose baseline is higher moves down, so at least one offset is zero. With the
    // label's baseline at 20 and the control's at 14, the control drops by 6.
    result.labelY = std::max(controlBaseline - labelBaseline, 0.0);
    result.controlY = std::max(labelBaseline - controlBaseline, 0.0);
    return result;
}

double SettingsRowLayout::fittingHeight(std::optional<double> proposedWidth, const Subview& label,
                                        const Subview& control)
{
    const Measure m = measure(proposedWidth.value_or(unspecifiedWidth), label, control);
    return std::max({m.labelY + m.label.height(), m.controlY + m.control.height(), minimumHeight});
}

SettingsRowLayout::Placement SettingsRowLayout::place(const QRectF& bounds, const Subview& label,
                                                      const Subview& control)
{
    const Measure m = measure(bounds.width(), label, control);
    const double content = std::max(m.labelY + m.label.height(), m.controlY + m.control.height());
    // Content 40 high in a row of 48 starts 4 below the top; the clamp keeps taller content from
    // starting above the row.
    const double top = bounds.top() + std::max((bounds.height() - content) * 0.5, 0.0);
    Placement result;
    result.label = QRectF(QPointF(bounds.left(), top + m.labelY), m.label);
    result.control = QRectF(QPointF(bounds.right() - m.control.width(), top + m.controlY), m.control);
    return result;
}

SettingsRowLayout::SettingsRowLayout(QQuickItem* parent)
    : QQuickItem(parent)
{
    setImplicitWidth(unspecifiedWidth);
    setImplicitHeight(minimumHeight);
}

void SettingsRowLayout::setLabel(QQuickItem* item)
{
    if (m_label == item)
        return;
    m_label = item;
    watch(item);
    Q_EMIT labelChanged();
}

void SettingsRowLayout::setControl(QQuickItem* item)
{
    if (m_control == item)
        return;
    m_control = item;
    watch(item);
    Q_EMIT controlChanged();
}

void SettingsRowLayout::setControlHasBaseline(bool value)
{
    if (m_controlHasBaseline == value)
        return;
    m_controlHasBaseline = value;
    polish();
    Q_EMIT controlChanged();
}

void SettingsRowLayout::watch(QQuickItem* item)
{
    if (item) {
        connect(item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(item, &QQuickItem::baselineOffsetChanged, this, &QQuickItem::polish);
    }
    polish();
}

void SettingsRowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The children are placed in the row's own coordinates, so a move without a resize needs no
    // new layout.
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

// Asking has a side effect: it sets the item's width, so the implicit height read next belongs to
// that width. The callback holds a plain pointer and must not outlive the item; updatePolish uses
// it within one pass. A missing item answers zero height and no baseline.
SettingsRowLayout::Subview SettingsRowLayout::fitOf(QQuickItem* item, bool hasBaseline) const
{
    return [item, hasBaseline](double proposedWidth) {
        Fit fit;
        if (!item)
            return fit;
        // A wrapping label answers its height for the width it is offered.
        item->setWidth(proposedWidth);
        fit.height = item->implicitHeight();
        if (hasBaseline)
            fit.firstBaseline = item->baselineOffset();
        return fit;
    };
}

void SettingsRowLayout::updatePolish()
{
    const Subview label = fitOf(m_label, true);
    const Subview control = fitOf(m_control, m_controlHasBaseline);
    // The row's own height follows its width (the label wraps); placing then uses the bounds it gets.
    setImplicitHeight(fittingHeight(widthValid() ? std::optional<double>(width()) : std::nullopt, label, control));
    const Placement placed = place(QRectF(0, 0, width(), height()), label, control);
    if (m_label) {
        m_label->setPosition(placed.label.topLeft());
        m_label->setSize(placed.label.size());
    }
    if (m_control) {
        m_control->setPosition(placed.control.topLeft());
        m_control->setSize(placed.control.size());
    }
}

} // namespace qm::ui
