import QtQuick
import Quillmere.App
import Quillmere.Collections

// The editor pane's page for an agent: the pane's agent editor, hearing the window's save and close.
AgentEditorPage {
    id: root

    // The application model.
    required property ApplicationModel model
    // The editor pane, whose editor this page shows.
    required property EditorPane pane

    editor: root.pane.editor as AgentEditor
    notifications: root.model.navigation.notifications
    focus: true
}
