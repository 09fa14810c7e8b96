import QtQuick
import Quillmere.App
import Quillmere.ScheduledTasks

// The editor pane's page for a task: a task editor from the application model, a fresh one for each
// task draft.
FocusScope {
    id: root

    // The application model.
    required property ApplicationModel model
    // The task editor, replaced by a fresh one for each new draft.
    property var taskEditor: root.model.makeTaskEditor()

    objectName: "taskEditor"
    focus: true

    TaskEditor {
        anchors.fill: parent
        editor: root.taskEditor
        notifications: root.model.navigation.notifications
        focus: true
    }
    Connections {
        target: root.model.navigation
        function onCollectionEditorChanged() {
            if (root.model.navigation.hasCollectionEditor)
                root.taskEditor = root.model.makeTaskEditor()
        }
    }
}
