pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.App
import Quillmere.Design

// The editor pane: the editor of the application model's open item, over the section. A new item
// (another identifier) gets a fresh page; a task draft gets a fresh task editor
// (`ApplicationModel::makeTaskEditor`, held by the task's page as a JavaScript reference). Every page
// hears the window's Ctrl+S and close requests through the navigation's messages.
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

    // The open item's page, a file of its own for each kind given what it shows as it is made (a
    // Loader cannot make this file's bound components in Qt 6.4); made anew when the kind changes.
    Loader {
        id: page
        objectName: "editorPage"
        anchors.fill: parent
        focus: true
        readonly property int kind: pane.kind
        onKindChanged: page.show()
        Component.onCompleted: page.show()

        function show() {
            if (page.kind === EditorPane.Agent)
                page.setSource(Qt.resolvedUrl("AgentEditorPane.qml"), { model: root.model, pane: pane })
            else if (page.kind === EditorPane.Project)
                page.setSource(Qt.resolvedUrl("ProjectEditorPane.qml"), { model: root.model, pane: pane })
            else if (page.kind === EditorPane.Task)
                page.setSource(Qt.resolvedUrl("TaskEditorPane.qml"), { model: root.model })
            else
                page.source = ""
        }
    }
}
