/*
 * Keeps a window the size of its first child item and shows or hides it by one flag. Changes of
 * children or implicit size end in fitContent(), which sizes item and window together. setOpen()
 * and dismiss() can both clear the flag, but only dismiss() emits `dismissed`, and only setOpen()
 * returns the focus.
 */
#include "FittedWindow.h"

#include <QQuickItem>

namespace qm::ui {

FittedWindow::FittedWindow(QWindow* parent)
    : QQuickWindow(parent)
{
    connect(contentItem(), &QQuickItem::childrenChanged, this, &FittedWindow::followContent);
}

FittedWindow::~FittedWindow()
{
    // QQuickWindow's destructor still removes the content; nothing of that may call back into this
    // half-destroyed object.
    QObject::disconnect(contentItem(), nullptr, this, nullptr);
    QObject::disconnect(m_contentWidth);
    QObject::disconnect(m_contentHeight);
}

void FittedWindow::componentComplete()
{
    m_complete = true;
    followContent();
    // An `open` set during QML creation was only stored; the window shows here, already fitted.
    if (m_open)
        present();
}

void FittedWindow::setOpen(bool open)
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
        hideOnPurpose();
        returnFocus();
    }
}

void FittedWindow::followContent()
{
    if (!contentItem())
        return;
    const QList<QQuickItem*> children = contentItem()->childItems();
    QQuickItem* content = children.isEmpty() ? nullptr : children.constFirst();
    // While the first child stays the same, its connections are kept, so none is doubled.
    if (content != m_content) {
        QObject::disconnect(m_contentWidth);
        QObject::disconnect(m_contentHeight);
        m_content = content;
        if (content) {
            m_contentWidth = connect(content, &QQuickItem::implicitWidthChanged, this, &FittedWindow::fitContent);
            m_contentHeight = connect(content, &QQuickItem::implicitHeightChanged, this, &FittedWindow::fitContent);
        }
    }
    fitContent();
}

void FittedWindow::fitContent()
{
    if (!m_content)
        return;
    // Rounded up so no fraction is cut off: 200.2 by 0 becomes 201 by 1.
    const QSize size(qMax(1, qCeil(m_content->implicitWidth())), qMax(1, qCeil(m_content->implicitHeight())));
    m_content->setSize(size);
    resize(size);
    contentResized(size);
}

void FittedWindow::dismiss(bool hide)
{
    if (!m_open)
        return;
    // Cleared before hiding, so a dismissal raised by the hide itself stops at the check above.
    m_open = false;
    if (hide)
        hideOnPurpose();
    Q_EMIT openChanged();
    Q_EMIT dismissed();
}

void FittedWindow::hideOnPurpose()
{
    m_hidingOnPurpose = true;
    hide();
    m_hidingOnPurpose = false;
}

} // namespace qm::ui
