import QtQuick
import Quillmere.App
import Quillmere.Collections

// The editor pane's page for a project: the pane's project editor, hearing the window's save and close.
ProjectEditorPage {
    id: root

    // The application model.
    required property ApplicationModel model
    // The editor pane, whose editor this page shows.
    required property EditorPane pane

    editor: root.pane.editor as ProjectEditor
    notifications: root.model.navigation.notifications
    focus: true
}
