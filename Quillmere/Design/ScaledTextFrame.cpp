#include "ScaledTextFrame.h"

#include <cmath>

namespace qm::ui {

ScaledTextFrame::ScaledTextFrame(QQuickItem* parent)
    : QQuickItem(parent)
{
}

void ScaledTextFrame::setFactor(qreal factor)
{
    // A factor that is not a positive finite number would make the text vanish or its width infinite.
    if (!std::isfinite(factor) || factor <= 0)
        factor = 1;
    if (factor == m_factor)
        return;
    m_factor = factor;
    if (m_content)
        m_content->setScale(m_factor);
    fitContentWidth();
    fitImplicitSize();
    Q_EMIT factorChanged();
}

void ScaledTextFrame::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange && !m_content) {
        m_content = data.item;
        m_content->setTransformOrigin(TopLeft);
        m_content->setScale(m_factor);
        connect(m_content, &QQuickItem::implicitWidthChanged, this, &ScaledTextFrame::fitImplicitSize);
        connect(m_content, &QQuickItem::implicitHeightChanged, this, &ScaledTextFrame::fitImplicitSize);
        fitContentWidth();
        fitImplicitSize();
    } else if (change == ItemChildRemovedChange && data.item == m_content) {
        disconnect(m_content, nullptr, this, nullptr);
        m_content = nullptr;
        fitImplicitSize();
    }
}

void ScaledTextFrame::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        fitContentWidth();
        fitImplicitSize();
    }
}

void ScaledTextFrame::fitImplicitSize()
{
    if (!m_content) {
        setImplicitSize(0, 0);
        return;
    }
    // Asking a wrapping text item for its natural width makes Qt lay it out a second time, unwrapped;
    // a frame given its width by its user does not need it.
    const bool wraps = m_content->property("wrapMode").toInt() != 0;
    if (widthValid() && wraps)
        setImplicitHeight(m_content->implicitHeight() * m_factor);
    else
        setImplicitSize(m_content->implicitWidth() * m_factor, m_content->implicitHeight() * m_factor);
}

void ScaledTextFrame::fitContentWidth()
{
    if (!m_content)
        return;
    // Without a width of its own the frame takes the child's, and the child keeps its natural width
    // (dividing the scaled width back could come out a hair narrower and wrap its last word).
    if (widthValid())
        m_content->setWidth(width() / m_factor);
    else
        m_content->resetWidth();
}

} // namespace qm::ui
