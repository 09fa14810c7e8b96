#pragma once

#include "Quillmere/EditorKit/EditorMessages.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <string_view>

namespace qm::ui {

// The six messages the application's windows, panels and menus send each other instead of calling
// each other: show a section, open the settings or the model picker, save or close the editor pane.
// One object for the process, on the main thread; each message is a signal without arguments, and
// post() delivers one by its raw name, exactly as written (the model picker's name starts with a
// lower-case letter, so "Quillmere.openModelPicker" reaches nobody). The editor's two (closeEditor and
// saveEditor) are EditorMessages', which the editor kit below this module names. The base is named in
// full: Qt 6.4's type registrar finds another module's class only by its qualified name, and without
// it QML would not know this is an EditorMessages.
class AppNotifications : public qm::ui::EditorMessages {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The process has one, from the navigation.")
public:
    static constexpr std::string_view showChatName = "Quillmere.showChat";
    static constexpr std::string_view showScheduledTasksName = "Quillmere.showScheduledTasks";
    static constexpr std::string_view openSettingsName = "Quillmere.openSettings";
    static constexpr std::string_view openModelPickerName = "quillMere.openModelPicker";
    static constexpr std::string_view closeEditorName = "Quillmere.closeEditor";
    static constexpr std::string_view saveEditorName = "Quillmere.saveEditor";
    static constexpr std::array<std::string_view, 6> names{showChatName,        showScheduledTasksName,
                                                           openSettingsName,    openModelPickerName,
                                                           closeEditorName,     saveEditorName};

    static AppNotifications& instance();

    // Emits the signal of that raw name; false (and nothing emitted) for any other name.
    Q_INVOKABLE bool post(const QString& name);

Q_SIGNALS:
    void showChat();
    void showScheduledTasks();
    void openSettings();
    void openModelPicker();

private:
    AppNotifications() = default;
};

} // namespace qm::ui
