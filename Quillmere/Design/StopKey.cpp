#include "StopKey.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace qm::ui {

StopKey::StopKey(QQuickItem* parent)
    : QQuickItem(parent)
{
}

StopKey::~StopKey()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool StopKey::matches(const QKeyEvent& event)
{
    // The keypad flag and Caps Lock do not count.
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return event.key() == Qt::Key_Period && held == Qt::ControlModifier;
}

void StopKey::attach(QQuickWindow* window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool StopKey::eventFilter(QObject* watched, QEvent* event)
{
    // Seen by the window before any of its items: an item that takes the key cannot keep the answer
    // from being stopped.
    if (event->type() != QEvent::KeyPress || watched != m_window || !isEnabled())
        return false;
    if (!matches(*static_cast<QKeyEvent*>(event)))
        return false;
    // Accepted: a popover that passed the key on learns that it was this window's.
    event->accept();
    Q_EMIT activated();
    return true;
}

// Not a connection to windowChanged: QQuickItem's destructor announces that change, and a virtual call
// from there no longer reaches this class.
void StopKey::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        attach(data.window);
}

} // namespace qm::ui
