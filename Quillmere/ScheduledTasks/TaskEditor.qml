import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.ScheduledTasks

// The page that creates or edits a scheduled task over its TaskEditorController, laid out by the
// editor page kit: the form (name, prompt, runner, project, schedule, enabled, announcements) and,
// for an existing task, the run button before "Cancel". Back, "Cancel", Escape and the close message
// leave through the controller, which asks first when there are unsaved changes; the save button,
// Return and the save message save while saving is allowed.
EditorPage {
    id: root

    required property TaskEditorController editor
    // Time pattern and locale of the time picker; empty is the user's.
    property string timePattern
    property string timeLocale

    objectName: "taskEditorPage"
    title: root.editor.title
    saving: root.editor.saving
    canSave: root.editor.canSave
    saveTitle: root.editor.saveTitle
    onCancelRequested: root.editor.requestNavigateAway()
    onSaveRequested: root.editor.requestSave()

    // Notifications allowed or blocked in the desktop's settings show as soon as the person comes back
    // to the window (not when it is first shown).
    readonly property bool windowActive: root.Window.active
    onWindowActiveChanged: {
        if (root.windowActive)
            root.editor.refreshNotificationPermission()
    }

    actions: SecondaryButton {
        objectName: "runButton"
        visible: root.editor.isExisting
        large: true
        text: root.editor.runTitle
        symbol: "play"
        enabled: root.editor.runEnabled
        Accessible.description: qsTr("Edits are saved before running.")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Edits are saved before running.")
        onClicked: root.editor.requestSaveAndRun()
    }

    Text {
        objectName: "zeroRetentionNote"
        Layout.fillWidth: true
        visible: root.editor.zeroRetentionEnabled
        text: qsTr("Tasks cannot run while Zero Data Retention is on.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.ui
        color: ThemeScope.palette.brand
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
    }

    EditorField {
        title: qsTr("Name")
        error: root.editor.nameError
        ControlTextField {
            objectName: "nameField"
            Layout.fillWidth: true
            title: qsTr("Task name")
            focusesOnAppear: true
            text: root.editor.name
            onTextEdited: root.editor.name = text
        }
    }

    EditorField {
        title: qsTr("Prompt")
        error: root.editor.promptError
        ControlTextEditor {
            objectName: "promptField"
            Layout.fillWidth: true
            title: qsTr("Task prompt")
            text: root.editor.prompt
            minHeight: 256
            fontSize: 14
            onTextEdited: (text) => root.editor.prompt = text
        }
    }

    EditorField {
        title: qsTr("Run with")
        PillSegments {
            objectName: "runWith"
            title: qsTr("Run with")
            selection: root.editor.usesAgent
            options: [
                { value: false, title: qsTr("Model"), enabled: true },
                { value: true, title: qsTr("Agent"), enabled: true }
            ]
            onChosen: (value) => root.editor.usesAgent = value
        }
    }

    EditorPicker {
        objectName: "agentPicker"
        visible: root.editor.usesAgent
        title: qsTr("Agent")
        info: qsTr("Uses the agent\u2019s instructions, model and temperature.")
        error: root.editor.agentError
        selection: root.editor.agentID
        options: root.editor.agentOptions
        onActivated: (value) => root.editor.agentID = value
    }

    EditorModelPicker {
        objectName: "modelPicker"
        visible: !root.editor.usesAgent
        validationError: root.editor.modelError
        catalogError: root.editor.catalogError
        selection: root.editor.model
        options: root.editor.modelOptions
        onActivated: (value) => root.editor.model = value
        onRetry: root.editor.retryCatalog()
    }

    EditorPicker {
        objectName: "projectPicker"
        title: qsTr("Project")
        info: qsTr("Runs use imported files. Local tools stay Off. Each result is saved as a new chat.")
        selection: root.editor.projectID
        options: root.editor.projectOptions
        onActivated: (value) => root.editor.projectID = value
    }

    TaskScheduleFields {
        Layout.fillWidth: true
        editor: root.editor
        timePattern: root.timePattern
        timeLocale: root.timeLocale
    }

    ControlSwitch {
        objectName: "enabledSwitch"
        // Full width with no inset: the labels start at the fields' edge and the switches end together.
        Layout.fillWidth: true
        horizontalInset: 0
        text: qsTr("Enabled")
        checked: root.editor.enabled
        onToggled: root.editor.enabled = checked
    }

    ControlSwitch {
        objectName: "notifySwitch"
        Layout.fillWidth: true
        horizontalInset: 0
        text: qsTr("Notify when a run finishes")
        checked: root.editor.notify
        onToggled: root.editor.notify = checked
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: root.editor.notificationsDenied
        spacing: 8
        Text {
            text: qsTr("Notifications are blocked.")
            textFormat: Text.PlainText
            font: Typography.ui
            color: ThemeScope.palette.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        SecondaryButton {
            objectName: "notificationSettings"
            text: qsTr("Open Notification Settings")
            onClicked: root.editor.openNotificationSettings()
        }
        Text {
            objectName: "notificationSettingsError"
            Layout.fillWidth: true
            visible: root.editor.notificationSettingsError !== ""
            text: root.editor.notificationSettingsError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.caption
            color: ThemeScope.palette.brand
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
        }
    }

    TextEdit {
        objectName: "saveError"
        Layout.fillWidth: true
        visible: root.editor.error !== ""
        text: root.editor.error
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
        selectionColor: ThemeScope.palette.selectedRow
        selectedTextColor: ThemeScope.palette.ink
        activeFocusOnTab: false
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
    }
}
