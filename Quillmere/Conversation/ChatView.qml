pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design
import Quillmere.Conversation

// The chat section of the main window. While the chat has no turn: the glowing mark over the aurora,
// with the composer under it, in the vertical middle. Once it has one: the transcript, with the save
// error (if any) and the composer at the bottom. The application's error banner runs across the top.
FocusScope {
    id: root

    // What the screen reads and does of the application: its main chat and text size.
    required property ChatScreenHost host
    // Built below the transcript (or the mark); nothing there when null. The component binds what it
    // needs itself, for example Component { ChatComposer { … } }.
    property Component composer: null
    // The window's root view shows the application's error banner above every section; a chat view
    // placed alone shows the chat's own.
    property bool showsErrorBanner: true

    readonly property ChatSession chat: root.host ? root.host.chat : null
    readonly property bool hasContent: root.chat !== null && root.chat.hasContent
    readonly property string saveError: root.chat !== null ? root.chat.saveError : ""
    readonly property string errorMessage: root.host ? root.host.errorMessage : ""
    readonly property alias transcript: transcript
    // The transcript is scrolled beneath the header above the view.
    readonly property bool contentScrolled: transcript.visible && transcript.scrolled
    readonly property alias composerItem: composerLoader.item
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool motion: !SystemAppearance.reduceMotion

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Chat")

    AppStorageValue {
        id: showMessageCost
        key: "showMessageCost"
        defaultValue: false
    }

    AuroraBackdrop {
        objectName: "emptyBackdrop"
        anchors.centerIn: parent
        width: Math.min(parent.width, 1000)
        height: Math.min(parent.height, 840)
        nominalSize: Qt.size(1000, 840)
        visible: opacity > 0
        opacity: root.hasContent ? 0 : 1
        Behavior on opacity {
            enabled: root.motion
            NumberAnimation { duration: 500; easing.type: Easing.OutQuad }
        }
    }

    Rectangle {
        id: banner
        objectName: "errorBanner"
        visible: root.showsErrorBanner && root.errorMessage !== ""
        anchors.top: parent.top
        anchors.topMargin: visible ? 8 : 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 40, 768)
        height: visible ? bannerText.height + 24 : 0
        radius: 10
        color: root.colors.brandSoft
        z: 3
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.errorMessage

        ControlSymbol {
            x: 12
            y: 12
            name: "exclamationmark.circle"
            color: root.colors.brand
        }
        TextEdit {
            id: bannerText
            objectName: "errorBannerText"
            x: 38
            y: 12
            width: parent.width - x - 48
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.errorMessage
            font: Typography.caption
            color: root.colors.brand
            selectionColor: root.colors.selectedRow
            Accessible.role: Accessible.StaticText
            Accessible.name: root.errorMessage
        }
        IconButton {
            objectName: "dismissError"
            anchors.right: parent.right
            anchors.rightMargin: 6
            y: 6
            symbol: "xmark"
            Accessible.name: qsTr("Dismiss")
            onClicked: root.host.errorMessage = ""
        }
    }

    ChatTranscript {
        id: transcript
        objectName: "transcript"
        anchors.top: banner.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(0, lower.y - y)
        visible: opacity > 0
        enabled: root.hasContent
        opacity: root.hasContent ? 1 : 0
        Behavior on opacity {
            enabled: root.motion
            NumberAnimation { duration: 500; easing.type: Easing.OutQuad }
        }
        session: root.chat
        scale: root.host ? root.host.transcriptScale : 1
        showMessageCost: showMessageCost.value === true
        onConfirmEdit: (turnId) => root.host.confirmReplacingLaterMessages(turnId)
    }

    // Files dropped anywhere on the chat are attached to its next message.
    AttachmentDrop {
        objectName: "attachmentDrop"
        anchors.fill: parent
        onReceived: (urls) => {
            if (root.host && root.host.context)
                root.host.context.receiveFileUrls(urls)
        }
    }

    Connections {
        target: root.host
        function onReplaceLaterMessagesAnswered(turnId, confirmed) {
            if (confirmed && transcript.transcript.editTurn === turnId)
                transcript.transcript.submitEdit()
        }
    }

    Timer {
        id: stateChange
        interval: 500
    }
    onHasContentChanged: stateChange.restart()

    Column {
        id: lower
        objectName: "lower"
        width: parent.width
        // Centred with the mark while the chat is empty; at the bottom under the transcript after.
        y: root.hasContent ? root.height - height : Math.max(0, (root.height - height) / 2)
        Behavior on y {
            // Only the change between the empty and the filled screen moves it; a resize does not.
            enabled: root.motion && stateChange.running
            NumberAnimation { duration: 500; easing.type: Easing.OutQuad }
        }

        Item {
            width: parent.width
            height: root.hasContent ? 0 : mark.height + 24
            visible: !root.hasContent
            GlowingQuillmereMark {
                id: mark
                objectName: "emptyMark"
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }

        Item {
            width: parent.width
            height: saveErrorText.visible ? saveErrorText.height + 16 : 0
            TextEdit {
                id: saveErrorText
                objectName: "saveError"
                visible: root.saveError !== ""
                x: 8
                y: 8
                width: parent.width - 16
                horizontalAlignment: TextEdit.AlignHCenter
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: root.saveError
                font: Typography.caption
                color: root.colors.brand
                selectionColor: root.colors.selectedRow
                Accessible.role: Accessible.StaticText
                Accessible.name: root.saveError
            }
        }

        Loader {
            id: composerLoader
            objectName: "composerSlot"
            x: (parent.width - width) / 2
            width: Math.min(768, parent.width - 40)
            sourceComponent: root.composer
            active: root.composer !== null
            focus: true
        }

        Item {
            width: parent.width
            height: composerLoader.item ? 20 : 0
        }
    }
}
