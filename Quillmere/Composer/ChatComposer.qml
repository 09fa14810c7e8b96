pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.Composer
import Quillmere.Conversation
import Quillmere.LocalAccess

// The main window's composer, under the transcript: the chat's local-access and attachment strip, the
// zero-retention caption, the message editor, and a bottom row with the model and context selectors and
// the send/stop button, all drawn as one field that takes dropped files. It keeps nothing of the chat:
// the draft, the session and the context are the application's, read and written through its host.
FieldSurface {
    id: root

    required property ComposerHost host

    readonly property ChatSession session: root.host.chat
    readonly property ChatContext context: root.host.context
    readonly property bool streaming: root.session ? root.session.isStreaming : false
    readonly property alias state: composerState
    readonly property alias editor: editor

    radius: 22
    focused: editor.textArea.activeFocus
    implicitWidth: 560
    implicitHeight: column.implicitHeight

    ChatComposerModel {
        id: composerState
        mainChat: root.host.mainChat
        session: root.session
        context: root.context
        auth: root.host.auth
        catalog: root.host.catalog
        projects: root.host.projects
        draft: root.host.draft
    }

    // The agent list of the context picker is current whenever the composer is shown.
    Component.onCompleted: root.host.refreshAgents()

    DropArea {
        anchors.fill: parent
        onDropped: (drop) => {
            composerState.dropFiles(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 4

        HarnessControls {
            objectName: "harnessControls"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            catalog: root.host.catalog
            account: root.host.account
            projects: root.host.projects
            hasLocalData: root.host.hasLocalData
            session: root.session
            context: root.context
        }

        Text {
            objectName: "zeroRetentionCaption"
            visible: root.host.account.zeroRetentionEnabled
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: qsTr("Saving is off while Zero Data Retention is on.")
            textFormat: Text.PlainText
            font: Typography.caption
            color: ThemeScope.palette.secondary
        }

        Composer {
            id: editor
            objectName: "messageEditor"
            Layout.fillWidth: true
            Layout.preferredHeight: editor.measuredHeight
            text: composerState.draft
            editable: composerState.editable
            enterToSend: root.host.enterToSend
            focusesOnAppear: false
            onTextEdited: (text) => root.host.draft = text
            onSend: composerState.send()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 12
            spacing: 6

            // The space before the selectors grows; the selectors take up to 400 of what there is.
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 0
            }
            ComposerSelectors {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 400
                Layout.maximumWidth: 400
                Layout.preferredHeight: 28
                catalog: root.host.catalog
                session: root.session
                host: root.host
                context: root.context
            }
            PrimaryButton {
                id: sendButton
                objectName: "sendButton"
                circular: true
                size: 28
                symbol: root.streaming ? "stop.fill" : "arrow.up"
                symbolSize: 14
                symbolWeight: Font.DemiBold
                enabled: root.streaming || composerState.canSend
                Accessible.name: root.streaming ? qsTr("Stop response") : qsTr("Send message")
                ToolTip.text: root.streaming ? qsTr("Stop response (Ctrl+.)") : qsTr("Send message")
                ToolTip.visible: sendButton.hovered
                ToolTip.delay: 700
                // The shared tooltip takes a new text only while it shows: one still waiting out its delay
                // would open with the text of the state the pointer arrived in.
                ToolTip.onTextChanged: if (sendButton.hovered) ToolTip.show(ToolTip.text)
                onClicked: composerState.sendOrStop()
            }
        }
    }
}
