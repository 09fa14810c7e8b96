/*
 * Keeps the process's one message object and turns a raw message name into the signal that belongs
 * to it.
 */
#include "AppNotifications.h"

namespace qm::ui {

AppNotifications& AppNotifications::instance()
{
    // Built at the first call, so there is no order of static initialisation to mind.
    static AppNotifications notifications;
    return notifications;
}

bool AppNotifications::post(const QString& name)
{
    const QByteArray raw = name.toUtf8();
    // The view points into raw, which therefore has to stay alive through the comparisons.
    const std::string_view key(raw.constData(), static_cast<std::size_t>(raw.size()));
    if (key == showChatName)
        Q_EMIT showChat();
    else if (key == showScheduledTasksName)
        Q_EMIT showScheduledTasks();
    else if (key == openSettingsName)
        Q_EMIT openSettings();
    else if (key == openModelPickerName)
        Q_EMIT openModelPicker();
    else if (key == closeEditorName)
        Q_EMIT closeEditor();
    else if (key == saveEditorName)
        Q_EMIT saveEditor();
    else
        return false;
    return true;
}

} // namespace qm::ui
