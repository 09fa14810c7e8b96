#include "SheetWindow.h"

#include <QQuickItem>

namespace qm::ui {

SheetWindow::SheetWindow(QWindow* parent)
    : QQuickWindow(parent)
{
    setFlags(Qt::Dialog);
    setModality(Qt::WindowModal);
    connect(contentItem(), &QQuickItem::childrenChanged, this, &SheetWindow::fitContent);
}

SheetWindow::~SheetWindow()
{
    // QQuickWindow's destructor still removes the content; it must not call back into this object.
    QObject::disconnect(contentItem(), nullptr, this, nullptr);
    if (m_content)
        QObject::disconnect(m_content, nullptr, this, nullptr);
}

void SheetWindow::componentComplete()
{
    m_complete = true;
    fitContent();
    if (m_open)
        present();
}

void SheetWindow::setOwner(QQuickItem* owner)
{
    if (m_owner == owner)
        return;
    m_owner = owner;
    Q_EMIT ownerChanged();
}

void SheetWindow::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    Q_EMIT openChanged();
    if (!m_complete)
        return;
    if (open) {
        present();
    } else {
        m_closingOnPurpose = true;
        hide();
        m_closingOnPurpose = false;
        if (m_owner && m_owner->window())
            m_owner->window()->requestActivate();
    }
}

void SheetWindow::fitContent()
{
    if (!contentItem())
        return;
    const QList<QQuickItem*> children = contentItem()->childItems();
    QQuickItem* content = children.isEmpty() ? nullptr : children.constFirst();
    if (content != m_content) {
        if (m_content)
            m_content->disconnect(this);
        m_content = content;
        if (content) {
            connect(content, &QQuickItem::implicitWidthChanged, this, &SheetWindow::fitContent);
            connect(content, &QQuickItem::implicitHeightChanged, this, &SheetWindow::fitContent);
        }
    }
    if (!m_content)
        return;
    const QSize size(qMax(1, qCeil(m_content->implicitWidth())), qMax(1, qCeil(m_content->implicitHeight())));
    m_content->setSize(size);
    resize(size);
    setMinimumSize(size);
}

void SheetWindow::present()
{
    fitContent();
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
    if (event->type() == QEvent::Close && m_open && !m_closingOnPurpose) {
        const bool handled = QQuickWindow::event(event);
        m_open = false;
        Q_EMIT openChanged();
        Q_EMIT dismissed();
        return handled;
    }
    return QQuickWindow::event(event);
}

} // namespace qm::ui
