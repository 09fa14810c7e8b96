/*
 * Turns the window's close and save messages, and direct calls from the page, into the cancel and
 * save signals, filtered by four state flags. The setters share one path, assign, and one change
 * signal, which also announces saveAllowed because it is computed from those flags.
 */
#include "EditorPageCommands.h"

namespace qm::ui {

EditorPageCommands::EditorPageCommands(QObject* parent) : QObject(parent) {}

void EditorPageCommands::setNotifications(EditorMessages* notifications)
{
    if (m_notifications == notifications)
        return;
    // The old object is cut off before the new one is connected; otherwise its messages would
    // still reach this page.
    disconnect(m_closeConnection);
    disconnect(m_saveConnection);
    m_notifications = notifications;
    if (notifications != nullptr) {
        m_closeConnection = connect(notifications, &EditorMessages::closeEditor, this, &EditorPageCommands::requestCancel);
        m_saveConnection = connect(notifications, &EditorMessages::saveEditor, this, &EditorPageCommands::requestSave);
    }
    Q_EMIT notificationsChanged();
}

template <typename T>
void EditorPageCommands::assign(T& field, T value)
{
    // Silence on an unchanged value keeps bindings to all the flags from being evaluated again for
    // nothing.
    if (field == value)
        return;
    field = value;
    Q_EMIT stateChanged();
}

void EditorPageCommands::setActive(bool active) { assign(m_active, active); }
void EditorPageCommands::setEnabled(bool enabled) { assign(m_enabled, enabled); }
void EditorPageCommands::setCanSave(bool canSave) { assign(m_canSave, canSave); }
void EditorPageCommands::setSaving(bool saving) { assign(m_saving, saving); }

void EditorPageCommands::requestCancel()
{
    // A hidden page is not the open editor.
    if (m_active)
        Q_EMIT cancel();
}

bool EditorPageCommands::requestSave()
{
    if (!saveAllowed())
        return false;
    Q_EMIT save();
    return true;
}

} // namespace qm::ui
