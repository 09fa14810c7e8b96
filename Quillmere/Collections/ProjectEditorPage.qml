pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Conversation
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.Collections

// The project editor's page over its ProjectEditor: Name, Instructions, Agent, Files (through the
// desktop's file chooser) and Workspace (through its folder chooser, kept as a bookmark); the failure
// line of a save at the end. The page shows no folder path and no file size.
EditorPage {
    id: root

    required property ProjectEditor editor

    objectName: "projectEditor"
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
            objectName: "projectName"
            Layout.fillWidth: true
            title: qsTr("Project name")
            focusesOnAppear: true
            text: root.editor.name
            onTextEdited: root.editor.name = text
        }
    }

    EditorField {
        title: qsTr("Instructions")
        info: qsTr("Included with each project message. Up to 16 KiB.")
        error: root.editor.instructionsError
        ControlTextEditor {
            objectName: "projectInstructions"
            Layout.fillWidth: true
            title: qsTr("Project instructions")
            minHeight: 256
            fontSize: 14
            text: root.editor.instructions
            onTextEdited: (text) => root.editor.instructions = text
        }
    }

    EditorPicker {
        objectName: "projectAgent"
        title: qsTr("Agent")
        selection: root.editor.agentID
        options: root.editor.agentOptions
        onActivated: (value) => root.editor.agentID = value
    }

    EditorField {
        title: qsTr("Files")
        info: root.editor.filesInfo
        error: root.editor.importError
        RowLayout {
            spacing: 8
            SecondaryButton {
                objectName: "projectAddFiles"
                text: qsTr("Add files\u2026")
                enabled: !root.editor.importingFiles
                onClicked: {
                    const problem = filePanel.choose()
                    if (problem !== "")
                        root.editor.filesChooserFailed(problem)
                }
            }
            BusyIndicator {
                visible: root.editor.importingFiles
                running: visible
                implicitWidth: 16
                implicitHeight: 16
                Accessible.name: qsTr("Importing files")
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: root.editor.files
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    implicitWidth: chipRow.implicitWidth + 8
                    implicitHeight: chipRow.implicitHeight + 8
                    radius: height / 2
                    color: ThemeScope.palette.userBubble
                    RowLayout {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        ControlSymbol {
                            name: "doc.text"
                            size: 12
                            Accessible.ignored: true
                        }
                        Text {
                            Layout.maximumWidth: 240
                            text: chip.modelData.relativeName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font: Typography.caption
                            color: ThemeScope.palette.ink
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        IconButton {
                            symbol: "xmark"
                            symbolSize: 13
                            size: 28
                            enabled: !root.editor.importingFiles
                            Accessible.name: qsTr("Remove %1").arg(chip.modelData.relativeName)
                            onClicked: root.editor.removeFile(chip.modelData.fileId)
                        }
                    }
                }
            }
        }
    }

    EditorField {
        title: qsTr("Workspace")
        info: qsTr("Choosing a folder sends no files and grants no tools. Local access starts Off for each chat.")
        error: root.editor.workspaceError
        RowLayout {
            spacing: 8
            SecondaryButton {
                objectName: "projectChooseFolder"
                text: root.editor.hasWorkspace ? qsTr("Change folder\u2026") : qsTr("Choose folder\u2026")
                onClicked: {
                    const problem = FileChoosers.open(folderDialog)
                    if (problem !== "")
                        root.editor.folderChooserFailed(problem)
                }
            }
            SecondaryButton {
                objectName: "projectRemoveWorkspace"
                visible: root.editor.hasWorkspace
                Accessible.ignored: !visible
                text: qsTr("Remove workspace")
                onClicked: root.editor.removeWorkspace()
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

    AttachmentFilePanel {
        id: filePanel
        visible: false
        onChosen: (urls) => root.editor.requestImportFiles(urls)
    }

    FileChooser {
        id: folderDialog
        fileMode: FileChooser.Folder
        title: qsTr("Choose a workspace folder")
        acceptLabel: qsTr("Use folder as workspace")
        onAccepted: root.editor.requestChooseWorkspace(folderDialog.selectedFolder)
    }
}
