pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Quillmere.Design
import Quillmere.Conversation

// The expanded quick chat's conversation, plainer than the main window's: user text in bubbles,
// answers as markdown, each with "Copy" in its context menu; below them the running turn's tools, a
// spinner while an answer streams, and only the newest reply's error (with "Retry") and notice lines.
// It keeps the newest text in view until the user scrolls more than 40 points away; then "Scroll to
// latest message" brings it back. Following changes only on what happens after it is built.
FocusScope {
    id: root

    // The quick chat's session.
    required property ChatSession session
    // Every notice line of the newest reply, not only the warnings.
    property bool showMessageCost: false

    readonly property alias transcript: transcriptModel
    readonly property alias follower: list.follower
    readonly property alias view: list
    readonly property ThemePalette colors: ThemeScope.palette
    // Points of content below the visible area.
    readonly property alias distanceFromEnd: list.distanceFromEnd

    TranscriptModel {
        id: transcriptModel
        session: root.session
        showMessageCost: root.showMessageCost
    }

    // The 40-point rule, switched only by the user's own moves of the view; always at once: the quick
    // chat never animates its way down.
    TranscriptListView {
        id: list
        objectName: "quickTranscriptList"
        anchors.fill: parent
        transcript: transcriptModel
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Quick chat transcript")

        delegate: DelegateChooser {
            role: "kind"

            DelegateChoice {
                roleValue: "user"
                Item {
                    id: userRow
                    required property int index
                    required property string text
                    objectName: "quickUserMessage"
                    x: 20
                    width: list.width - 40
                    implicitHeight: bubble.height
                    Accessible.role: Accessible.ListItem
                    Accessible.name: qsTr("You: %1").arg(userRow.text)

                    Rectangle {
                        id: bubble
                        objectName: "quickUserBubble"
                        anchors.right: parent.right
                        // As wide as its longest line, at most the row.
                        width: Math.min(userRow.width, Math.ceil(natural.implicitWidth) + 24)
                        height: userText.implicitHeight + 24
                        radius: 10
                        color: root.colors.userBubble

                        Text {
                            id: natural
                            visible: false
                            text: userRow.text
                            textFormat: Text.PlainText
                            font: Typography.body
                            Accessible.ignored: true
                        }
                        TextEdit {
                            id: userText
                            x: 12
                            y: 12
                            width: bubble.width - 24
                            text: userRow.text
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font: Typography.body
                            color: root.colors.ink
                            selectionColor: root.colors.selectedRow
                            selectedTextColor: root.colors.ink
                            Accessible.role: Accessible.StaticText
                            Accessible.name: qsTr("You: %1").arg(userRow.text)
                        }
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (eventPoint) => root.openMenu(userRow, userRow.index, eventPoint.position)
                    }
                }
            }
            DelegateChoice {
                roleValue: "assistant"
                Item {
                    id: answerRow
                    required property int index
                    required property string text
                    objectName: "quickAssistantMessage"
                    x: 20
                    width: list.width - 40
                    implicitHeight: markdown.implicitHeight
                    Accessible.role: Accessible.ListItem
                    Accessible.name: qsTr("Quillmere: %1").arg(answerRow.text)

                    MarkdownView {
                        id: markdown
                        width: parent.width
                        text: answerRow.text
                        scale: 1
                        transcript: list
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (eventPoint) => root.openMenu(answerRow, answerRow.index, eventPoint.position)
                    }
                }
            }
        }

        // After the messages, the transcript's tail: a footer the list makes from a file of its own,
        // since it cannot make this file's bound components in Qt 6.4.
        footer: Qt.createComponent("QuickChatTranscriptTail.qml")
    }

    SecondaryButton {
        id: toEnd
        objectName: "quickScrollToLatest"
        visible: !list.follower.follow
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        circular: true
        size: 32
        symbol: "arrow.down"
        symbolSize: 13
        Accessible.name: qsTr("Scroll to latest message")
        onClicked: list.follower.returnToEnd()
    }

    // The messages' one context menu ("Copy"), opened at the pointer for the message asked.
    ListMenu {
        id: messageMenu
        objectName: "quickMessageMenu"
    }
    function openMenu(row: Item, index: int, at: point) {
        messageMenu.openAt(row, at.x, at.y, qsTr("Message"), () => [
            { itemId: "copy", title: qsTr("Copy"), action: () => transcriptModel.copyMessage(index) }
        ], null)
    }
}
