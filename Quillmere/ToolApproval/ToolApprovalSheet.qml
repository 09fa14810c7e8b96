import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.ToolApproval

// The approval window's content: what the call will do and the three answers. There is no default
// button: Return does nothing, Escape denies, Ctrl+. stops the turn, and "Allow once" can be pressed
// only after it has been armed, a moment after each approval appears. Focus starts on "Deny".
Rectangle {
    id: root

    required property ToolApprovalModel model
    readonly property ThemePalette colors: ThemeScope.palette

    implicitWidth: 540
    implicitHeight: layout.implicitHeight + 48
    color: colors.surface
    focus: true

    Accessible.role: Accessible.Dialog
    Accessible.name: root.model.title

    // Neither Return nor Enter answers anything here, whatever has the focus.
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            root.model.deny()
        }
    }

    StopKey {
        onActivated: root.model.stopTurn()
    }

    Connections {
        target: root.model
        function onApprovalChanged() {
            if (root.model.pending)
                denyButton.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    Component.onCompleted: denyButton.forceActiveFocus(Qt.OtherFocusReason)

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Text {
            objectName: "approvalTitle"
            Layout.fillWidth: true
            text: ApprovalText.inRunOrder(root.model.title)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.sized(17, Font.DemiBold)
            color: root.colors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: root.model.title
        }

        // The target as it runs, one line with its hidden characters and look-alikes shown, left to
        // right whatever its script; a long one scrolls.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: root.model.targetLabel
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
                Accessible.ignored: true
            }
            Flickable {
                id: targetBox
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(target.implicitHeight, 88)
                contentHeight: target.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ControlScrollBar { policy: ScrollBar.AlwaysOn }
                TextEdit {
                    id: target
                    objectName: "approvalTarget"
                    width: targetBox.width - 12
                    readOnly: true
                    selectByMouse: true
                    activeFocusOnPress: false
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    text: ApprovalText.inRunOrder(root.model.target)
                    font: Typography.body
                    color: root.colors.ink
                    selectionColor: root.colors.selectedRow
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("%1: %2").arg(root.model.targetLabel).arg(root.model.target)
                }
            }
        }

        // A host that is not plain ASCII can read as another: it stands beside the ASCII form fetched.
        Text {
            objectName: "approvalHost"
            Layout.fillWidth: true
            visible: root.model.hostNotice !== ""
            text: ApprovalText.inRunOrder(root.model.hostNotice)
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: Typography.weighted(Typography.ui, Font.DemiBold)
            color: root.colors.brand
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.model.hostNotice
        }

        Text {
            objectName: "approvalHidden"
            Layout.fillWidth: true
            visible: root.model.hiddenCount > 0
            text: root.model.hiddenNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.weighted(Typography.ui, Font.DemiBold)
            color: root.colors.brand
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Text {
            objectName: "approvalDisclosure"
            Layout.fillWidth: true
            text: root.model.disclosure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.ui
            color: root.colors.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The details: the parsed command, the new file content, then the arguments as sent.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(details.implicitHeight + 20, 260)
            radius: 8
            color: root.colors.code
            Flickable {
                id: detailBox
                objectName: "approvalDetails"
                anchors.fill: parent
                anchors.margins: 10
                contentHeight: details.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ControlScrollBar { policy: ScrollBar.AlwaysOn }

                ColumnLayout {
                    id: details
                    width: detailBox.width - 12
                    spacing: 12

                    DetailText {
                        objectName: "approvalCommand"
                        visible: root.model.command !== ""
                        label: root.model.commandLabel
                        text: root.model.command
                        monospaced: true
                    }
                    DetailText {
                        objectName: "approvalEditLabel"
                        visible: root.model.editLabel !== ""
                        text: root.model.editLabel
                    }
                    DetailText {
                        objectName: "approvalContent"
                        visible: root.model.editLabel !== ""
                        label: qsTr("New content")
                        text: root.model.content
                        monospaced: true
                    }
                    DetailText {
                        objectName: "approvalArguments"
                        label: qsTr("Arguments")
                        text: root.model.arguments
                        monospaced: true
                    }
                }
            }
        }

        Row {
            spacing: 6
            ControlSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "info.circle"
                color: root.colors.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: layout.width - 24
                text: root.model.tipText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.caption
                color: root.colors.secondary
            }
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Approval information")
            Accessible.description: root.model.tipText
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            SecondaryButton {
                id: denyButton
                objectName: "denyButton"
                text: qsTr("Deny")
                onClicked: root.model.deny()
            }
            SecondaryButton {
                objectName: "stopTurnButton"
                text: qsTr("Stop turn")
                onClicked: root.model.stopTurn()
            }
            Item {
                Layout.fillWidth: true
            }
            PrimaryButton {
                objectName: "allowOnceButton"
                text: qsTr("Allow once")
                size: 30
                enabled: root.model.allowArmed
                // Never by Return, even where the platform presses a focused button with it.
                Keys.onReturnPressed: {}
                Keys.onEnterPressed: {}
                onClicked: root.model.allow()
            }
        }
    }
}
