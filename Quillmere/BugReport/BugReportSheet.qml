pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.BugReport

// The bug-report sheet's content, 480 wide: the heading with the limits, the description, the
// attachment box (also the drop target for files), the error text and the actions. Cancel and Escape
// close it; Return sends when the description editor does not take it.
Rectangle {
    id: root

    required property BugReportSheetModel model
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool targeted: drop.containsDrag

    // "Attach files…" pressed: the presenter shows the file chooser.
    signal chooseFiles()

    implicitWidth: 480
    implicitHeight: layout.implicitHeight + 48
    color: colors.surface
    focus: true

    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Report a bug")

    Keys.onReturnPressed: if (sendButton.visible && sendButton.enabled) root.model.send()
    Keys.onEnterPressed: if (sendButton.visible && sendButton.enabled) root.model.send()
    Component.onCompleted: description.input.textArea.forceActiveFocus(Qt.OtherFocusReason)

    // Escape cancels whatever has the focus, also while the editor is disabled and holds none.
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: root.model.cancel()
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24

        RowLayout {
            Layout.fillWidth: true
            ControlSymbol {
                name: "ladybug"
                size: 15
            }
            Text {
                objectName: "bugHeading"
                text: qsTr("Report a bug")
                textFormat: Text.PlainText
                font: Typography.weighted(Typography.body, Font.DemiBold)
                color: root.colors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item {
                Layout.fillWidth: true
            }
            // The limits and what is sent, as a tooltip; a screen reader reads it as the description.
            Item {
                id: limits
                objectName: "bugLimits"
                readonly property string text: qsTr("Up to 5 files, 10 MiB each, 20 MiB total. Description: 16 KiB. Includes app/build, Linux, architecture and selected model only. No chats or logs are added. Reports and files are encrypted and retained up to 180 days; an excerpt goes to support alerts.")
                implicitWidth: 18
                implicitHeight: 18
                activeFocusOnTab: true
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Report limits and privacy")
                Accessible.description: text
                ControlSymbol {
                    anchors.centerIn: parent
                    name: "info.circle"
                    color: root.colors.secondary
                }
                HoverHandler {
                    id: limitsHover
                }
                ToolTip.text: text
                ToolTip.visible: limitsHover.hovered || activeFocus
                ToolTip.delay: 400
            }
        }

        ControlTextEditor {
            id: description
            objectName: "bug-description"
            Layout.fillWidth: true
            title: qsTr("Describe the bug")
            text: root.model.description
            minHeight: 150
            fontSize: 14
            enabled: root.model.editable
            onTextEdited: (text) => root.model.description = text
        }

        // The attachment box: the button, one row per file, and the reading's progress.
        Rectangle {
            id: box
            objectName: "bugAttachments"
            Layout.fillWidth: true
            implicitHeight: attachments.implicitHeight + 24
            radius: 10
            color: root.targeted ? root.colors.selectedRow : root.colors.sidebar

            ColumnLayout {
                id: attachments
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                SecondaryButton {
                    objectName: "bugAttach"
                    text: qsTr("Attach files\u2026")
                    enabled: root.model.canChooseFiles
                    onClicked: root.chooseFiles()
                }

                Repeater {
                    objectName: "bugFiles"
                    model: root.model.files
                    delegate: Rectangle {
                        id: row
                        required property string fileID
                        required property string name
                        required property string sizeText
                        Layout.fillWidth: true
                        implicitHeight: fileLine.implicitHeight + 16
                        radius: height / 2
                        color: root.colors.userBubble
                        Accessible.role: Accessible.ListItem
                        Accessible.name: row.name + ", " + row.sizeText

                        RowLayout {
                            id: fileLine
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 8
                            ControlSymbol {
                                name: "doc"
                                color: root.colors.secondary
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                font: Typography.caption
                                color: root.colors.ink
                                Accessible.ignored: true
                            }
                            Text {
                                text: row.sizeText
                                textFormat: Text.PlainText
                                font: Typography.caption
                                color: root.colors.secondary
                                Accessible.ignored: true
                            }
                            IconButton {
                                objectName: "bugRemove"
                                symbol: "xmark"
                                enabled: root.model.editable
                                Accessible.name: qsTr("Remove %1").arg(row.name)
                                onClicked: root.model.remove(row.fileID)
                            }
                        }
                    }
                }

                BusyIndicator {
                    objectName: "bugLoading"
                    visible: root.model.loading
                    running: visible
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: qsTr("Reading files")
                }
            }

            // Dropped addresses go to the reading as they are; it refuses anything that is not a
            // local regular file.
            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["text/uri-list"]
                onEntered: (drag) => { drag.accepted = drag.hasUrls }
                onDropped: (event) => {
                    if (!root.model.editable)
                        return
                    event.accept(Qt.CopyAction)
                    root.model.attach(event.urls)
                }
            }
        }

        TextEdit {
            objectName: "bug-error"
            Layout.fillWidth: true
            visible: root.model.error !== ""
            text: root.model.error
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            wrapMode: TextEdit.Wrap
            font: Typography.caption
            color: root.colors.brand
            selectionColor: root.colors.selectedRow
            selectedTextColor: root.colors.ink
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            SecondaryButton {
                objectName: "bugCancel"
                text: qsTr("Cancel")
                onClicked: root.model.cancel()
            }
            Item {
                Layout.fillWidth: true
            }
            BusyIndicator {
                visible: root.model.sending
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Accessible.ignored: true
            }
            Text {
                objectName: "bugSending"
                visible: root.model.sending
                text: qsTr("Sending\u2026")
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            RowLayout {
                objectName: "bugSent"
                visible: root.model.sent
                spacing: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Report sent")
                ControlSymbol {
                    name: "checkmark.circle"
                    color: root.colors.secondary
                }
                Text {
                    text: qsTr("Report sent")
                    textFormat: Text.PlainText
                    font: Typography.ui
                    color: root.colors.secondary
                    Accessible.ignored: true
                }
            }
            PrimaryButton {
                id: sendButton
                objectName: "bugSend"
                visible: !root.model.sent
                text: root.model.sendTitle
                enabled: root.model.canSend
                onClicked: root.model.send()
            }
        }
    }
}
