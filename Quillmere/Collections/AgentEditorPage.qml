import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.Collections

// The agent editor's page over its AgentEditor: Name, Instructions, Project, Model and, under
// "Advanced", Temperature; the failure line of a save at the end.
EditorPage {
    id: root

    required property AgentEditor editor

    objectName: "agentEditor"
    title: root.editor.title
    saving: root.editor.saving
    canSave: root.editor.canSave
    saveTitle: root.editor.saveTitle
    onCancelRequested: root.editor.requestNavigateAway()
    onSaveRequested: root.editor.requestSave()

    EditorField {
        title: qsTr("Name")
        error: root.editor.nameError
        ControlTextField {
            objectName: "agentName"
            Layout.fillWidth: true
            title: qsTr("Agent name")
            focusesOnAppear: true
            text: root.editor.name
            onTextEdited: root.editor.name = text
        }
    }

    EditorField {
        title: qsTr("Instructions")
        error: root.editor.instructionsError
        ControlTextEditor {
            objectName: "agentInstructions"
            Layout.fillWidth: true
            title: qsTr("Agent instructions")
            minHeight: 256
            fontSize: 14
            text: root.editor.instructions
            onTextEdited: (text) => root.editor.instructions = text
        }
    }

    EditorPicker {
        objectName: "agentProject"
        title: qsTr("Project")
        selection: root.editor.projectID
        options: root.editor.projectOptions
        onActivated: (value) => root.editor.projectID = value
    }

    EditorModelPicker {
        objectName: "agentModel"
        validationError: root.editor.modelError
        catalogError: root.editor.catalogError
        selection: root.editor.model
        options: root.editor.modelOptions
        onActivated: (value) => root.editor.model = value
        onRetry: root.editor.retryCatalog()
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        GhostButton {
            objectName: "agentAdvanced"
            text: qsTr("Advanced")
            symbol: root.editor.advanced ? "chevron.down" : "chevron.right"
            horizontalInset: 4
            Accessible.name: qsTr("Advanced")
            onClicked: root.editor.advanced = !root.editor.advanced
        }
        EditorField {
            Layout.topMargin: 12
            visible: root.editor.advanced
            title: qsTr("Temperature")
            info: qsTr("0\u20132. Leave blank for the model default.")
            error: root.editor.temperatureError
            ControlTextField {
                objectName: "agentTemperature"
                Layout.fillWidth: true
                title: qsTr("Model default")
                text: root.editor.temperature
                onTextEdited: root.editor.temperature = text
            }
        }
    }

    Text {
        objectName: "editorFailure"
        Layout.fillWidth: true
        visible: root.editor.error !== ""
        text: root.editor.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
