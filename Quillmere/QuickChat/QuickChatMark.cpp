/*
 * Paints a one-colour mark as a Qt Quick item; a different colour stores, announces and repaints,
 * while an equal one does nothing.
 */
#include "QuickChatMark.h"

#include "Quillmere/Design/QuillmereMark.h"

#include <QPainter>

namespace qm::ui {

QuickChatMark::QuickChatMark(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
}

void QuickChatMark::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void QuickChatMark::paint(QPainter* painter)
{
    // The shorter side gives a centred square: an item 30 by 18 draws at x = 6, 18 wide.
    const qreal side = std::min(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(QuillmereMark::path(square), m_color);
}

} // namespace qm::ui
