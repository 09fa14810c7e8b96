/*
 * Fills the path QuillmereMark gives for the item's current bounds with one colour; setting a
 * different colour schedules a repaint, while setting an equal one neither repaints nor signals.
 */
#include "Quillmere/Settings/QuillmereMarkItem.h"

#include "Quillmere/Design/QuillmereMark.h"

#include <QPainter>

namespace qm::ui {

QuillmereMarkItem::QuillmereMarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void QuillmereMarkItem::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void QuillmereMarkItem::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(QuillmereMark::path(QRectF(0, 0, width(), height())), m_color);
}

} // namespace qm::ui
