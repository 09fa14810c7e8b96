#include "SheetWindow.h"

#include <QQuickItem>

namespace qm::ui {

SheetWindow::SheetWindow(QWindow* parent)
    : FittedWindow(parent)
{
    setFlags(Qt::Dialog);
    setModality(Qt::WindowModal);
}

void SheetWindow::setOwner(QQuickItem* owner)
{
    if (m_owner == owner)
        return;
    m_owner = owner;
    Q_EMIT ownerChanged();
}

void SheetWindow::returnFocus()
{
    if (m_owner && m_owner->window())
        m_owner->window()->requestActivate();
}

void SheetWindow::contentResized(QSize size)
{
    setMinimumSize(size);
}

void SheetWindow::present()
{
    followContent();
    if (m_owner && m_owner->window()) {
        QQuickWindow* parentWindow = m_owner->window();
        setTransientParent(parentWindow);
        const QRect frame = parentWindow->geometry();
        setPosition(frame.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    requestActivate();
}

bool SheetWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close && isOpen() && !hidingOnPurpose()) {
        const bool handled = QQuickWindow::event(event);
        dismiss(false); // the close has hidden it
        return handled;
    }
    return QQuickWindow::event(event);
}

} // namespace qm::ui
