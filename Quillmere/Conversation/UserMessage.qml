pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// The user's message of one turn: the attached files, each a collapsed disclosure, above a bubble at the
// trailing side that takes at most 80% of the column; copy and edit in its action row. While it is open
// for editing, an editor with Cancel and Send stands in its place.
Item {
    id: root

    required property int index
    required property string text
    required property string turnId
    required property bool copied
    required property bool editing
    required property list<var> attachments

    required property TranscriptModel transcript
    // The session shown (its canSend gates editing).
    required property ChatSession session
    property real scale: 1
    property real columnWidth: width
    // The transcript's one message menu, which opens here for this message.
    property ListMenu menu: null
    // Asks before an edit that replaces later messages; gets the turn's id.
    signal confirmEdit(string turnId)

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool canSend: session !== null && session.canSend
    readonly property real bubbleMaxWidth: Math.max(0, columnWidth * 0.8)

    implicitHeight: editing ? editor.implicitHeight : actions.implicitHeight
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("You: %1").arg(root.text)

    function copy() { root.transcript.copyMessage(root.index) }
    function edit() { root.transcript.beginEdit(root.index) }
    // The editor takes the keyboard as it opens, so what is typed right after the pencil goes into it.
    // A moment later: the editor is shown by the same change.
    onEditingChanged: if (root.editing) focusEditor.restart()
    Component.onCompleted: if (root.editing) focusEditor.restart()
    Timer {
        id: focusEditor
        interval: 0
        onTriggered: {
            if (root.editing)
                editorField.input.textArea.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    // The message's context menu: Copy, and Edit while a message can be sent. The editor has none.
    function menuItems() {
        return [
            { itemId: "copy", title: qsTr("Copy"), action: () => root.copy() },
            { itemId: "edit", title: qsTr("Edit"), enabled: root.canSend, action: () => root.edit() }
        ]
    }
    function openMenu(x: real, y: real) {
        if (root.menu)
            root.menu.openAt(root, x, y, qsTr("Message"), root.menuItems, null)
    }
    TapHandler {
        enabled: !root.editing
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => root.openMenu(eventPoint.position.x, eventPoint.position.y)
    }
    Keys.onPressed: (event) => {
        if (!root.editing
                && (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)))) {
            root.openMenu(0, 0)
            event.accepted = true
        }
    }

    function submit() {
        if (root.transcript.editReplacesLaterTurns())
            root.confirmEdit(root.turnId)
        else
            root.transcript.submitEdit()
    }

    MessageHoverActions {
        id: actions
        objectName: "userActions"
        visible: !root.editing
        width: root.width
        alignment: Qt.AlignRight
        copied: root.copied

        Column {
            id: message
            x: parent.width - width
            width: Math.min(root.bubbleMaxWidth, Math.max(bubble.width, files.implicitWidth))
            spacing: 6

            Column {
                id: files
                width: parent.width
                spacing: 4
                Repeater {
                    model: root.attachments
                    AttachmentDisclosure {
                        required property var modelData
                        width: files.width
                        name: modelData.name
                        contents: modelData.text
                    }
                }
            }

            Rectangle {
                id: bubble
                objectName: "bubble"
                anchors.right: parent.right
                // As wide as the longest line (laid out unwrapped, once), at most 80% of the column.
                width: Math.min(root.bubbleMaxWidth, Math.ceil(natural.implicitWidth * root.scale) + 33)
                height: textFrame.height + 24
                radius: 22
                color: root.colors.userBubble
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("You: %1").arg(root.text)
                // A screen reader reads the message here and copies or edits it from here.
                ControlAccessibility.role: ControlAccessibility.StaticText
                ControlAccessibility.title: Accessible.name
                ControlAccessibility.actions: ["Copy", "Edit"]
                ControlAccessibility.onActionTriggered: (name) => {
                    if (name === "Copy")
                        root.copy()
                    else if (name === "Edit")
                        root.edit()
                }

                Text {
                    id: natural
                    visible: false
                    text: root.text
                    textFormat: Text.PlainText
                    font: Typography.body
                    Accessible.ignored: true
                }

                ScaledTextFrame {
                    id: textFrame
                    x: 16
                    y: 12
                    width: bubble.width - 32
                    factor: root.scale

                    TextEdit {
                        id: textEdit
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: root.colors.ink
                        selectionColor: root.colors.selectedRow
                        selectedTextColor: root.colors.ink
                        font: Typography.body
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("You: %1").arg(root.text)

                        InlineTextRenderer {
                            document: textEdit.textDocument
                            plain: true
                            markdown: root.text
                            lineSpacing: 7
                        }
                    }
                }
            }
        }

        actions: [
            IconButton {
                objectName: "copyMessage"
                symbol: root.copied ? "checkmark" : "doc.on.doc"
                ToolTip.text: root.copied ? qsTr("Copied") : qsTr("Copy message")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: root.copied ? qsTr("Message copied") : qsTr("Copy message")
                onClicked: root.copy()
            },
            IconButton {
                objectName: "editMessage"
                symbol: "pencil"
                enabled: root.canSend
                ToolTip.text: qsTr("Edit message")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: qsTr("Edit message")
                onClicked: root.edit()
            }
        ]
    }

    Rectangle {
        id: editor
        objectName: "editor"
        visible: root.editing
        width: root.width
        implicitHeight: editorColumn.implicitHeight + 24
        height: implicitHeight
        radius: 22
        color: root.colors.userBubble

        Column {
            id: editorColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 12

            ControlTextEditor {
                id: editorField
                objectName: "editField"
                width: parent.width
                title: qsTr("Edit message")
                minHeight: 44
                fontSize: 14 * root.scale
                text: root.editing ? root.transcript.editText : ""
                onTextEdited: (text) => root.transcript.editText = text
            }

            Row {
                anchors.right: parent.right
                spacing: 8
                SecondaryButton {
                    objectName: "cancelEdit"
                    text: qsTr("Cancel")
                    onClicked: root.transcript.cancelEdit()
                }
                PrimaryButton {
                    objectName: "sendEdit"
                    text: qsTr("Send")
                    enabled: root.canSend && root.transcript.editText.trim().length > 0
                    onClicked: root.submit()
                }
            }
        }
    }
}
