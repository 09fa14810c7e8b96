pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.ScheduledTasks

// The page that creates or edits a scheduled task over its TaskEditorController: a back bar, the form
// (name, prompt, runner, project, schedule, enabled, announcements) and a footer with the run button
// of an existing task, "Cancel" and the save button. Return saves while saving is allowed; Escape,
// Back and "Cancel" leave through the controller, which asks first when there are unsaved changes.
FocusScope {
    id: root

    required property TaskEditorController editor
    // Time pattern and locale of the time picker; empty is the user's.
    property string timePattern
    property string timeLocale

    readonly property ThemePalette colors: ThemeScope.palette

    Keys.onEscapePressed: root.editor.requestNavigateAway()
    Keys.onReturnPressed: (event) => {
        event.accepted = root.editor.canSave && !root.editor.saving
        if (event.accepted)
            root.editor.requestSave()
    }
    // The application's save command ("Quillmere.saveEditor", Ctrl+S) and the window's close guard
    // ("Quillmere.closeEditor"), forwarded by the pane that hosts the page while it is shown.
    function saveRequested() {
        if (root.enabled && root.editor.canSave && !root.editor.saving)
            root.editor.requestSave()
    }
    function closeRequested() {
        root.editor.requestNavigateAway()
    }

    function itemsOf(options: var, current: var, choose: var): var {
        return options.map(option => ({
            itemId: String(option.value),
            title: option.title,
            enabled: option.enabled !== false,
            selected: option.value === current,
            action: () => choose(option.value)
        }))
    }
    function titleOf(options: var, current: var): string {
        const entry = options.find(option => option.value === current)
        return entry ? entry.title : ""
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        GhostButton {
            objectName: "backButton"
            Layout.margins: 16
            text: "Back"
            symbol: "chevron.left"
            enabled: !root.editor.saving
            onClicked: root.editor.requestNavigateAway()
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            enabled: !root.editor.saving
            ScrollBar.vertical: ControlScrollBar {}

            ColumnLayout {
                x: Math.max(0, (scroll.availableWidth - width) / 2)
                width: Math.min(620, scroll.availableWidth - 64)
                spacing: 28

                Text {
                    objectName: "pageTitle"
                    Layout.topMargin: 8
                    text: root.editor.title
                    textFormat: Text.PlainText
                    font: Typography.sized(22, Font.DemiBold)
                    color: root.colors.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Text {
                    objectName: "zeroRetentionNote"
                    Layout.fillWidth: true
                    visible: root.editor.zeroRetentionEnabled
                    text: "Tasks cannot run while Zero Data Retention is on."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Typography.ui
                    color: root.colors.brand
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                TaskEditorField {
                    title: "Name"
                    error: root.editor.nameError
                    ControlTextField {
                        objectName: "nameField"
                        Layout.fillWidth: true
                        title: "Task name"
                        text: root.editor.name
                        focus: true
                        Component.onCompleted: focusText()
                        onTextEdited: root.editor.name = text
                    }
                }

                TaskEditorField {
                    title: "Prompt"
                    error: root.editor.promptError
                    ControlTextEditor {
                        objectName: "promptField"
                        Layout.fillWidth: true
                        title: "Task prompt"
                        text: root.editor.prompt
                        minHeight: 256
                        fontSize: 14
                        onTextEdited: (text) => root.editor.prompt = text
                    }
                }

                TaskEditorField {
                    title: "Run with"
                    PillSegments {
                        objectName: "runWith"
                        title: "Run with"
                        selection: root.editor.usesAgent
                        options: [
                            { value: false, title: "Model", enabled: true },
                            { value: true, title: "Agent", enabled: true }
                        ]
                        onChosen: (value) => root.editor.usesAgent = value
                    }
                }

                TaskEditorField {
                    visible: root.editor.usesAgent
                    title: "Agent"
                    info: "Uses the agent\u2019s instructions, model and temperature."
                    error: root.editor.agentError
                    ControlMenu {
                        objectName: "agentMenu"
                        Layout.fillWidth: true
                        menuTitle: "Agent"
                        title: root.titleOf(root.editor.agentOptions, root.editor.agentID)
                        items: root.itemsOf(root.editor.agentOptions, root.editor.agentID,
                                            value => root.editor.agentID = value)
                    }
                }

                TaskEditorField {
                    visible: !root.editor.usesAgent
                    title: "Model"
                    error: root.editor.modelError
                    ControlMenu {
                        objectName: "modelMenu"
                        Layout.fillWidth: true
                        menuTitle: "Model"
                        title: root.titleOf(root.editor.modelOptions, root.editor.model)
                        items: root.itemsOf(root.editor.modelOptions, root.editor.model,
                                            value => root.editor.model = value)
                    }
                    SchedulingError {
                        Layout.fillWidth: true
                        visible: root.editor.catalogError !== ""
                        message: root.editor.catalogError
                        onRetry: root.editor.retryCatalog()
                    }
                }

                TaskEditorField {
                    title: "Project"
                    info: "Runs use imported files. Local tools stay Off. Each result is saved as a new chat."
                    ControlMenu {
                        objectName: "projectMenu"
                        Layout.fillWidth: true
                        menuTitle: "Project"
                        title: root.titleOf(root.editor.projectOptions, root.editor.projectID)
                        items: root.itemsOf(root.editor.projectOptions, root.editor.projectID,
                                            value => root.editor.projectID = value)
                    }
                }

                TaskScheduleFields {
                    Layout.fillWidth: true
                    editor: root.editor
                    timePattern: root.timePattern
                    timeLocale: root.timeLocale
                }

                RowLayout {
                    Layout.fillWidth: true
                    ControlSwitch {
                        objectName: "enabledSwitch"
                        text: "Enabled"
                        checked: root.editor.enabled
                        onToggled: root.editor.enabled = checked
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    ControlSwitch {
                        objectName: "notifySwitch"
                        text: "Notify when a run finishes"
                        checked: root.editor.notify
                        onToggled: root.editor.notify = checked
                    }
                }
                ColumnLayout {
                    visible: root.editor.notificationsDenied
                    spacing: 8
                    Text {
                        text: "Notifications are blocked."
                        font: Typography.ui
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    SecondaryButton {
                        text: "Open Notification Settings"
                        onClicked: root.editor.openNotificationSettings()
                    }
                }
                TextEdit {
                    objectName: "saveError"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    visible: root.editor.error !== ""
                    text: root.editor.error
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Typography.caption
                    color: root.colors.brand
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.colors.border
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            SecondaryButton {
                objectName: "runButton"
                visible: root.editor.isExisting
                text: root.editor.runTitle
                symbol: "play"
                enabled: root.editor.runEnabled
                ToolTip.visible: hovered
                ToolTip.text: "Edits are saved before running."
                onClicked: root.editor.requestSaveAndRun()
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "cancelButton"
                text: "Cancel"
                enabled: !root.editor.saving
                onClicked: root.editor.requestNavigateAway()
            }
            PrimaryButton {
                objectName: "saveButton"
                text: root.editor.saving ? "Saving\u2026" : root.editor.saveTitle
                enabled: root.editor.canSave && !root.editor.saving
                onClicked: root.editor.requestSave()
            }
        }
    }
}
