pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Quillmere.App
import Quillmere.Design
import Quillmere.EditorKit

// The agents section: the agents in name order beside or instead of the selected agent's details and
// actions; the scheduling model's error above with Retry; "Delete agent?" before a delete. The
// selection is the application model's.
MasterDetailView {
    id: root

    readonly property bool mutating: root.model.scheduling.isMutating

    objectName: "agentsView"
    collection: screen
    noun: "agent"
    listName: qsTr("Agents")
    backText: qsTr("Back to agents")
    placeholder: qsTr("Select an agent")
    createTitle: qsTr("Create agent")
    canCreate: !root.mutating
    loading: root.model.scheduling.isLoading
    loadingText: qsTr("Loading agents\u2026")
    rowsMargins: 8
    rows: screen.rows
    deleteDialogName: "deleteAgentDialog"
    deleteHeading: qsTr("Delete agent?")
    deleteMessage: screen.deleteMessage
    deleteButton: qsTr("Delete agent")

    AgentsScreen {
        id: screen
        model: root.model
    }

    // The scheduling model's error, with Retry.
    header: [
        SchedulingError {
            objectName: "schedulingError"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.model.scheduling.errorMessage !== ""
            message: root.model.scheduling.errorMessage
            onRetry: screen.retry()
        }
    ]

    rowDelegate: GhostButton {
        id: row
        required property string identifier
        required property string name
        required property string instructions
        required property string modelID
        width: ListView.view.width
        height: label.implicitHeight + 16
        selected: screen.selection === row.identifier
        horizontalInset: 0
        text: row.name
        Accessible.name: row.name
        Accessible.description: screen.modelTitle(row.modelID)
        Accessible.selected: row.selected
        onClicked: screen.selection = row.identifier
        contentItem: ColumnLayout {
            id: label
            spacing: 8
            Text {
                Layout.fillWidth: true
                Layout.minimumHeight: 30
                Layout.leftMargin: 8
                verticalAlignment: Text.AlignVCenter
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Typography.weighted(Typography.ui, Font.Medium)
                color: root.colors.ink
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: screen.modelTitle(row.modelID)
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.bottomMargin: 8
                text: row.instructions
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                font: Typography.ui
                color: root.colors.secondary
            }
        }
    }

    details: [
        Text {
            Layout.fillWidth: true
            text: screen.selectedName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.sized(22, Font.DemiBold)
            color: root.colors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        },
        Flow {
            Layout.fillWidth: true
            spacing: 8
            enabled: !root.mutating
            SecondaryButton {
                symbol: "square.and.pencil"
                text: qsTr("New chat with agent")
                enabled: screen.selectedModelAvailable
                onClicked: screen.newChat()
            }
            SecondaryButton {
                text: qsTr("Edit")
                onClicked: screen.edit()
            }
            SecondaryButton {
                text: qsTr("Duplicate")
                onClicked: screen.duplicate()
            }
            SecondaryButton {
                text: qsTr("Delete")
                destructive: true
                onClicked: screen.requestDelete()
            }
        },
        Text {
            Layout.fillWidth: true
            visible: !screen.selectedModelAvailable
            text: qsTr("Model unavailable. Choose another in Edit.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.colors.brand
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
        },
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                spacing: 4
                Text {
                    text: qsTr("Instructions")
                    textFormat: Text.PlainText
                    font: Typography.weighted(Typography.body, Font.DemiBold)
                    color: root.colors.ink
                }
                InfoTip {
                    label: qsTr("Instructions")
                    text: qsTr("Sent as a system message. Changes apply to future chats and scheduled runs.")
                }
            }
            TextEdit {
                Layout.fillWidth: true
                text: screen.selectedInstructions
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Typography.ui
                color: root.colors.ink
                selectionColor: root.colors.selectedRow
                selectedTextColor: root.colors.ink
                activeFocusOnTab: false
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        },
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.colors.border
        },
        GridLayout {
            columns: 2
            columnSpacing: 16
            rowSpacing: 8
            Text { text: qsTr("Model"); textFormat: Text.PlainText; color: root.colors.secondary }
            Text {
                text: screen.selectedModel
                textFormat: Text.PlainText
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Model: %1").arg(text)
            }
            Text { text: qsTr("Temperature"); textFormat: Text.PlainText; color: root.colors.secondary }
            Text {
                text: screen.selectedTemperature
                textFormat: Text.PlainText
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Temperature: %1").arg(text)
            }
        }
    ]
}
