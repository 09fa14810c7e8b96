/*
 * Restacks the content item's children by their y position. A changed child list or a changed y
 * leads to one deferred sort, which touches the stacking only when it differs from the y order.
 */
#include "DrawnOrder.h"

#include <QTimer>

#include <algorithm>

namespace qm::ui {

void DrawnOrder::setContent(QQuickItem* content)
{
    if (m_content == content)
        return;
    if (m_content)
        disconnect(m_content, nullptr, this, nullptr);
    m_content = content;
    if (content)
        connect(content, &QQuickItem::childrenChanged, this, &DrawnOrder::follow);
    follow();
    Q_EMIT contentChanged();
}

void DrawnOrder::follow()
{
    // The old connections go first, else a child that stayed would be connected twice.
    for (const QMetaObject::Connection& connection : m_children)
        disconnect(connection);
    m_children.clear();
    if (!m_content)
        return;
    for (QQuickItem* child : m_content->childItems())
        m_children.push_back(connect(child, &QQuickItem::yChanged, this, &DrawnOrder::schedule));
    schedule();
}

void DrawnOrder::schedule()
{
    // Once per turn of the event loop: a layout moves many entries at once.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before sorting, so a move during the sort can schedule another pass.
        m_scheduled = false;
        sort();
    });
}

bool DrawnOrder::sort()
{
    if (!m_content)
        return false;
    const QList<QQuickItem*> children = m_content->childItems();
    QList<QQuickItem*> sorted = children;
    // Stable, so children at the same y keep their present order and cause no restacking.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
    if (sorted == children)
        return false;
    // Each after its predecessor.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted.at(i)->stackAfter(sorted.at(i - 1));
    return true;
}

} // namespace qm::ui
