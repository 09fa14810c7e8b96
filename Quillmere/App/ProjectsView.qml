pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Quillmere.App
import Quillmere.Design
import Quillmere.EditorKit

// The projects section: the projects (kept in name order by the model) with the "Local data" menu,
// beside or instead of the selected project's details and actions; "Delete project?", "Forget this
// account's local data?" and the legacy imports' question before they act.
MasterDetailView {
    id: root

    // What the import question is about: "agents" or "tasks".
    property string importing

    objectName: "projectsView"
    collection: screen
    noun: "project"
    listName: qsTr("Projects")
    backText: qsTr("Back to projects")
    placeholder: qsTr("Select a project")
    createTitle: qsTr("Create project")
    canCreate: screen.canCreate
    listMargins: 8
    rows: root.model.projects.list
    deleteDialogName: "deleteProjectDialog"
    deleteHeading: qsTr("Delete project?")
    deleteMessage: qsTr("This removes instructions, imported snapshots and workspace configuration from this computer. Saved chats are deleted separately from the sidebar.")
    deleteButton: qsTr("Delete local configuration")
    Component.onCompleted: screen.shown()

    ProjectsScreen {
        id: screen
        model: root.model
    }

    rowDelegate: GhostButton {
        id: row
        required property string identifier
        required property string name
        required property string instructions
        required property int importedFileCount
        required property int savedChatCount
        width: ListView.view.width
        height: label.implicitHeight + 16
        selected: screen.selection === row.identifier
        horizontalInset: 0
        text: row.name
        Accessible.name: row.name
        Accessible.selected: row.selected
        onClicked: screen.selection = row.identifier
        contentItem: ColumnLayout {
            id: label
            spacing: 8
            RowLayout {
                Layout.leftMargin: 8
                Layout.minimumHeight: 30
                spacing: 6
                ControlSymbol { name: "folder"; size: 13; Accessible.ignored: true }
                Text {
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Typography.weighted(Typography.ui, Font.Medium)
                    color: root.colors.ink
                }
            }
            Text {
                Layout.leftMargin: 8
                text: row.importedFileCount + " imported files \u00B7 " + row.savedChatCount + " saved chats"
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.bottomMargin: 8
                visible: row.instructions !== ""
                text: row.instructions
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: root.colors.secondary
            }
        }
    }

    listFooter: [
        ControlMenu {
            id: localData
            objectName: "localDataMenu"
            Layout.fillWidth: true
            menuTitle: qsTr("Local data")
            title: qsTr("Local data")
            symbol: "externaldrive"
            ghost: true
            // It sits at the foot of the window: opening upwards keeps it inside.
            edge: PopoverWindow.Top
            items: [
                { itemId: "agents", title: qsTr("Import legacy agents\u2026") },
                { itemId: "tasks", title: qsTr("Import legacy task folder\u2026") },
                { itemId: "forget", title: qsTr("Forget this account's local data\u2026"), destructive: true }
            ]
        }
    ]

    details: [
        TextEdit {
            Layout.fillWidth: true
            text: screen.selectedName
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Typography.sized(22, Font.DemiBold)
            color: root.colors.ink
            selectionColor: root.colors.selectedRow
            activeFocusOnTab: false
            Accessible.role: Accessible.Heading
            Accessible.name: text
        },
        Flow {
            Layout.fillWidth: true
            spacing: 8
            SecondaryButton {
                text: qsTr("Use in chat")
                enabled: !screen.chatBusy
                onClicked: screen.useInChat()
            }
            SecondaryButton {
                text: qsTr("Edit")
                onClicked: screen.edit()
            }
            SecondaryButton {
                text: qsTr("Delete")
                destructive: true
                onClicked: screen.requestDelete()
            }
        },
        EditorField {
            visible: screen.selectedInstructions !== ""
            title: qsTr("Instructions")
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
                activeFocusOnTab: false
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        },
        GridLayout {
            columns: 2
            columnSpacing: 16
            rowSpacing: 8
            Text { text: qsTr("Agent"); textFormat: Text.PlainText; color: root.colors.secondary }
            Text {
                text: screen.selectedAgent
                textFormat: Text.PlainText
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Agent: %1").arg(text)
            }
            Text { text: qsTr("Workspace"); textFormat: Text.PlainText; color: root.colors.secondary }
            Text {
                text: screen.selectedWorkspace
                textFormat: Text.PlainText
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Workspace: %1").arg(text)
            }
        },
        EditorField {
            title: qsTr("Imported files")
            info: screen.filesInfo
            Text {
                visible: screen.selectedFiles.length === 0
                text: qsTr("No imported files")
                textFormat: Text.PlainText
                color: root.colors.secondary
            }
            // The rows sit in a plain column: a layout whose repeated children are
            // replaced while it arranges them reads the old ones (Qt 6.4).
            Column {
                spacing: 4
                Repeater {
                    model: screen.selectedFiles
                    delegate: Row {
                        id: fileRow
                        required property string modelData
                        spacing: 6
                        ControlSymbol { name: "doc.text"; size: 13; Accessible.ignored: true }
                        Text {
                            text: fileRow.modelData
                            textFormat: Text.PlainText
                            color: root.colors.ink
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        },
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.colors.border
        },
        EditorField {
            title: qsTr("Saved chats")
            Text {
                visible: screen.selectedChats.length === 0
                text: qsTr("No saved chats")
                textFormat: Text.PlainText
                color: root.colors.secondary
            }
            Column {
                spacing: 4
                Repeater {
                    model: screen.selectedChats
                    delegate: GhostButton {
                        id: chatRow
                        required property var modelData
                        text: chatRow.modelData.title
                        onClicked: screen.openChat(chatRow.modelData.chatId)
                    }
                }
            }
        }
    ]

    Connections {
        target: localData.model
        function onTriggered(itemId: string) {
            if (itemId === "forget") {
                forgetDialog.open = true
            } else {
                root.importing = itemId
                importDialog.open = true
            }
        }
    }

    AlertDialog {
        id: forgetDialog
        objectName: "forgetDialog"
        owner: root
        heading: qsTr("Forget this account's local data?")
        message: qsTr("Deletes this account's encrypted projects, agents and task definitions/history on this computer. Stops local work. Saved chats and other accounts remain.")
        answers: [DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject),
                  DialogAnswers.make(qsTr("Forget local data"), DialogRole.Destructive)]
        onAnswered: (index, role) => { if (role === DialogRole.Destructive) screen.forget() }
    }
    // "Cancel" is the safe answer and the default one: Return and Escape cancel, and only "Choose
    // legacy data" itself, drawn as an ordinary button, goes on to the files.
    AlertDialog {
        id: importDialog
        objectName: "importDialog"
        owner: root
        heading: root.importing === "agents" ? qsTr("Import legacy agents into this account?")
                                             : qsTr("Import legacy tasks into this account?")
        message: screen.importExplanation
        answers: [DialogAnswers.make(qsTr("Choose legacy data"), DialogRole.Action),
                  DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject)]
        onAnswered: (index, role) => {
            if (role !== DialogRole.Action)
                return
            const problem = FileChoosers.open(root.importing === "agents" ? agentsFile : tasksFolder)
            if (problem !== "")
                screen.chooserFailed(problem)
        }
    }
    FileChooser {
        id: agentsFile
        title: qsTr("Choose the legacy agents.json file.")
        fileMode: FileChooser.OpenFile
        onAccepted: screen.importAgents(agentsFile.selectedFile)
    }
    FileChooser {
        id: tasksFolder
        fileMode: FileChooser.Folder
        title: qsTr("Choose the email-partition folder containing scheduled-tasks.json and task-runs.json.")
        onAccepted: screen.importTasks(tasksFolder.selectedFolder)
    }
}
