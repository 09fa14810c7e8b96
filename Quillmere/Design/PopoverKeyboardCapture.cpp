/*
 * Turns Up, Down, Return and Escape into move, commit and cancel signals while the keyboard focus
 * stays in another item of the same window. The item installs itself as an event filter on the
 * window it is placed in, and itemChange moves the filter along when that window changes. A key
 * press goes through eventFilter to decide, and a recognised one is consumed before the focused
 * item sees it.
 */
#include "PopoverKeyboardCapture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace qm::ui {

namespace {

// Whether the object with the keyboard focus is in the middle of input-method composition.
bool composing(QObject* focus)
{
    if (!focus)
        return false;
    // An object without this property gives an invalid QVariant and counts as not composing.
    const QVariant flag = focus->property("inputMethodComposing");
    return flag.isValid() && flag.toBool();
}

} // namespace

PopoverKeyboardCapture::PopoverKeyboardCapture(QQuickItem* parent)
    : QQuickItem(parent)
{
}

PopoverKeyboardCapture::~PopoverKeyboardCapture()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

PopoverKeyboardCapture::Action PopoverKeyboardCapture::decide(int key, Qt::KeyboardModifiers modifiers, bool isComposing)
{
    // During composition, Return, Escape and the arrows may be steering the input method, so they
    // are left to it.
    if (isComposing)
        return Action::PassThrough;
    // Shift is not in this mask, so Shift-Return commits just like Return.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return Action::PassThrough;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return Action::Commit;
    case Qt::Key_Escape: return Action::Cancel;
    case Qt::Key_Down: return Action::MoveDown;
    case Qt::Key_Up: return Action::MoveUp;
    default: return Action::PassThrough;
    }
}

void PopoverKeyboardCapture::attach(QQuickWindow* window)
{
    if (m_window == window)
        return;
    // The filter is taken off the old window first, so the item listens to one window at a time; a
    // null window simply detaches it.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool PopoverKeyboardCapture::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || watched != m_window)
        return false;
    // Keys are taken only while this window is the application's focus window.
    if (QGuiApplication::focusWindow() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (decide(key->key(), key->modifiers(), composing(m_window->focusObject()))) {
    case Action::PassThrough: return false;
    case Action::MoveUp: Q_EMIT move(-1); break;
    case Action::MoveDown: Q_EMIT move(1); break;
    case Action::Commit: Q_EMIT commit(); break;
    case Action::Cancel: Q_EMIT cancel(); break;
    }
    // Reached after one of the four signals; returning true stops the key from going further, so
    // an arrow doesn't also move a text cursor.
    return true;
}

} // namespace qm::ui

namespace qm::ui {

// Not a connection to windowChanged: QQuickItem's destructor announces that change, and a virtual call
// from there no longer reaches this class.
void PopoverKeyboardCapture::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    // data.window is the new window, or null when the item leaves its scene, which detaches the
    // filter.
    if (change == ItemSceneChange)
        attach(data.window);
}

} // namespace qm::ui
