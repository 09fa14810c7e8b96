import QtQuick
import Quillmere.App
import Quillmere.Collections
import Quillmere.Design
import Quillmere.ScheduledTasks

// The editor pane: the editor of the application model's open item, over the section. A new item
// (another identifier) gets a fresh page; a task draft gets a fresh task editor
// (`ApplicationModel::makeTaskEditor`, held here by a JavaScript reference). Every page hears the
// window's Ctrl+S and close requests through the navigation's messages.
FocusScope {
    id: root

    // The application model.
    required property ApplicationModel model

    Rectangle {
        anchors.fill: parent
        color: ThemeScope.palette.surface
    }

    EditorPane {
        id: pane
        model: root.model
    }

    Loader {
        id: page
        objectName: "editorPage"
        anchors.fill: parent
        focus: true
        sourceComponent: pane.kind === EditorPane.Agent ? agentPage
                       : pane.kind === EditorPane.Project ? projectPage
                       : pane.kind === EditorPane.Task ? taskPage : null
    }

    // Qt 6.4's linter does not follow the file's ids into a component.
    // qmllint disable unqualified
    Component {
        id: agentPage
        AgentEditorPage {
            editor: pane.editor as AgentEditor
            notifications: root.model.navigation.notifications
            focus: true
        }
    }

    Component {
        id: projectPage
        ProjectEditorPage {
            editor: pane.editor as ProjectEditor
            notifications: root.model.navigation.notifications
            focus: true
        }
    }

    Component {
        id: taskPage
        FocusScope {
            id: taskHost
            objectName: "taskEditor"
            property var taskEditor: root.model.makeTaskEditor()
            focus: true
            TaskEditor {
                anchors.fill: parent
                editor: taskHost.taskEditor
                notifications: root.model.navigation.notifications
                focus: true
            }
            Connections {
                target: root.model.navigation
                function onCollectionEditorChanged() {
                    if (root.model.navigation.hasCollectionEditor)
                        taskHost.taskEditor = root.model.makeTaskEditor()
                }
            }
        }
    }
    // qmllint enable unqualified
}
