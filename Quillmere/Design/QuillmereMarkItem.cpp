/*
 * Fills the mark's outline with one colour, inside the largest square that fits centred in the
 * item; a new colour asks for a repaint before it is announced.
 */
#include "QuillmereMarkItem.h"

#include "QuillmereMark.h"

#include <QPainter>

#include <algorithm>

namespace qm::ui {

QuillmereMarkItem::QuillmereMarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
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
    const qreal side = std::min(width(), height());
    // In an item 40 wide and 30 high the square is 30 across at (5, 0).
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    painter->fillPath(QuillmereMark::path(square), m_color);
}

} // namespace qm::ui
