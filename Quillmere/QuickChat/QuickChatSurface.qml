import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.Conversation
import Quillmere.Composer
import Quillmere.LocalAccess
import Quillmere.ToolApproval
import Quillmere.QuickChat

// Everything the quick-chat panel shows: a rounded card with the header row (mark and name, "New
// chat", "Open in Quillmere", the Escape hint, hide), the transcript once the first message went out,
// and the composer (local access and files, the message editor, the selectors and send/stop). It
// keeps no chat state: the controller holds session, context, draft and whether it is expanded.
Item {
    id: root

    required property QuickChatController controller
    // Rounded corners show only on a window that is transparent around them.
    property bool rounded: true
    readonly property ChatSession session: root.controller.session
    readonly property ChatContext context: root.controller.context
    readonly property ComposerHost host: root.controller.host
    readonly property bool streaming: root.session ? root.session.isStreaming : false
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property alias editor: editor
    readonly property alias approval: approval

    // The header was dragged: the window moves with the pointer.
    signal moveRequested()

    function focusEditor() {
        editor.textArea.forceActiveFocus()
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: root.rounded ? 24 : 0
        color: root.colors.surface
        border.color: root.colors.border
        border.width: 1
    }

    DropArea {
        anchors.fill: parent
        onDropped: (drop) => {
            root.controller.dropFiles(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        RowLayout {
            id: header
            objectName: "quickChatHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 6

            DragHandler {
                target: null
                onActiveChanged: if (active) root.moveRequested()
            }

            QuillmereMarkItem {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                color: root.colors.brand
                Accessible.ignored: true
            }
            Text {
                text: qsTr("Quillmere")
                textFormat: Text.PlainText
                font.family: Typography.ui.family
                font.pixelSize: Typography.ui.pixelSize
                font.weight: Font.Medium
                color: root.colors.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            IconButton {
                id: newChatButton
                objectName: "newChatButton"
                symbol: "square.and.pencil"
                enabled: root.session ? !root.session.isSaving : false
                Accessible.name: qsTr("New quick chat")
                ToolTip.text: qsTr("New chat")
                ToolTip.visible: newChatButton.hovered
                ToolTip.delay: 700
                onClicked: root.controller.newChat()
            }
            GhostButton {
                id: openButton
                objectName: "openInMainButton"
                text: qsTr("Open in Quillmere")
                size: 28
                horizontalInset: 12
                ToolTip.text: qsTr("Open conversation in Quillmere")
                ToolTip.visible: openButton.hovered
                ToolTip.delay: 700
                onClicked: root.controller.transfer()
            }
            Text {
                text: qsTr("Esc")
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
                Accessible.ignored: true
            }
            IconButton {
                id: hideButton
                objectName: "hideButton"
                symbol: "xmark"
                Accessible.name: qsTr("Hide quick chat (Escape)")
                ToolTip.text: qsTr("Hide quick chat (Escape)")
                ToolTip.visible: hideButton.hovered
                ToolTip.delay: 700
                onClicked: root.controller.hide()
            }
        }

        Rectangle {
            visible: root.controller.isExpanded
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: root.colors.border
        }

        // Made when the panel expands; a file of its own given the controller as it is made.
        OnDemandLoader {
            id: transcript
            objectName: "quickTranscript"
            open: root.controller.isExpanded
            visible: open
            Layout.fillWidth: true
            Layout.fillHeight: true
            file: Qt.resolvedUrl("QuickChatSurfaceTranscript.qml")
            initialProperties: ({ controller: root.controller })
        }

        FieldSurface {
            id: composer
            objectName: "quickComposer"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 12
            Layout.preferredHeight: block.implicitHeight + 12
            radius: 22
            focused: editor.textArea.activeFocus

            ColumnLayout {
                id: block
                x: 12
                y: 6
                width: composer.width - 24
                spacing: 4

                HarnessControls {
                    objectName: "harnessControls"
                    visible: root.host !== null && root.context !== null
                    Layout.fillWidth: true
                    catalog: root.host ? root.host.catalog : null
                    account: root.host ? root.host.account : null
                    projects: root.host ? root.host.projects : null
                    hasLocalData: root.host ? root.host.hasLocalData : false
                    session: root.session
                    context: root.context
                }

                Composer {
                    id: editor
                    objectName: "messageEditor"
                    Layout.fillWidth: true
                    Layout.preferredHeight: editor.measuredHeight
                    text: root.controller.draft
                    editable: root.session ? !root.session.isBusy : false
                    enterToSend: root.host ? root.host.enterToSend : true
                    focusesOnAppear: true
                    onTextEdited: (text) => root.controller.draft = text
                    onSend: root.controller.send()
                    // The initial height is not reported; each change after it is.
                    onMeasuredHeightChanged: root.controller.editorDidResize(editor.measuredHeight)
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28
                    spacing: 6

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
                        catalog: root.host ? root.host.catalog : null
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
                        enabled: root.controller.canSend
                        Accessible.name: root.streaming ? qsTr("Stop response") : qsTr("Send message")
                        onClicked: root.controller.sendOrStop()
                    }
                }
            }
        }
    }

    // Approvals open as windows of their own over the panel, which is smaller than they are.
    ToolApprovalPresentation {
        id: approval
        objectName: "toolApproval"
        owner: card
        session: root.session
    }

    // Ctrl+. stops a running answer, whatever in the panel, or in a popover over it, has the keyboard.
    // Escape (stop a running answer and hide) is the controller's: it hears it on the panel before any
    // item does.
    StopKey {
        onActivated: {
            if (root.session)
                root.session.stop()
        }
    }
}
