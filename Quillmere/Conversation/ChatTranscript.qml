pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Quillmere.Design
import Quillmere.Conversation

// The scrolling transcript of one chat: every message in one column at most 768 wide, centred, 16 apart,
// padded by 20. It keeps itself at the end while an answer streams in, until the user moves it away;
// then a button leads back. Up and Down (and Page Up, Page Down, Home, End) move through the messages.
FocusScope {
    id: root

    // The session shown.
    required property ChatSession session
    property real scale: 1
    property bool showMessageCost: false
    // Asks before an edit that replaces later messages; gets the turn's id.
    signal confirmEdit(string turnId)

    readonly property alias transcript: transcriptModel
    readonly property alias follower: list.follower
    readonly property alias view: list
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property real columnWidth: Math.min(width - 40, 768)
    // Scrolled from its start: rows pass under whatever lies above the list.
    readonly property bool scrolled: !list.atYBeginning
    // Points of content below the visible area.
    readonly property alias distanceFromEnd: list.distanceFromEnd

    TranscriptModel {
        id: transcriptModel
        session: root.session
        showMessageCost: root.showMessageCost
    }

    TranscriptListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        transcript: transcriptModel
        animatesToEnd: true
        keyNavigationEnabled: true
        // Rows a little out of view stay built, so scrolling back does not lay them out again.
        cacheBuffer: 1200
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Transcript")

        function moveBy(step) {
            // From the message in the middle of the view when none was reached yet (the last one when
            // the middle falls between messages).
            let from = currentIndex
            if (from < 0) {
                from = indexAt(width / 2, contentY + height / 2)
                if (from < 0)
                    from = count - 1
            }
            const next = Math.max(0, Math.min(count - 1, from + step))
            currentIndex = next
            positionViewAtIndex(next, ListView.Contain)
            list.follower.userMoved(list.distanceFromEnd)
        }
        Keys.onUpPressed: moveBy(-1)
        Keys.onDownPressed: moveBy(1)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown) {
                contentY = Math.max(originY - topMargin, Math.min(contentY + (event.key === Qt.Key_PageUp ? -1 : 1) * height * 0.9,
                                                     contentHeight + originY + bottomMargin - height))
                list.follower.userMoved(list.distanceFromEnd)
                event.accepted = true
            } else if (event.key === Qt.Key_Home) {
                currentIndex = 0
                positionViewAtBeginning()
                list.follower.userMoved(list.distanceFromEnd)
                event.accepted = true
            } else if (event.key === Qt.Key_End) {
                currentIndex = count - 1
                list.follower.returnToEnd()
                event.accepted = true
            }
        }

        // The message that Up and Down reached, outlined while the transcript has the keyboard.
        Rectangle {
            readonly property Item current: list.currentItem
            visible: list.activeFocus && current !== null
            z: 2
            x: current ? current.x - 8 : 0
            y: current ? current.y - 4 : 0
            width: current ? current.width + 16 : 0
            height: current ? current.height + 8 : 0
            radius: 12
            color: "transparent"
            border.width: 2
            border.color: root.colors.brand
        }

        delegate: DelegateChooser {
            role: "kind"

            DelegateChoice {
                roleValue: "user"
                UserMessage {
                    x: (list.width - width) / 2
                    width: root.columnWidth
                    columnWidth: root.columnWidth
                    transcript: transcriptModel
                    session: root.session
                    scale: root.scale
                    menu: messageMenu
                    onConfirmEdit: (turnId) => root.confirmEdit(turnId)
                }
            }
            DelegateChoice {
                roleValue: "assistant"
                AssistantMessage {
                    x: (list.width - width) / 2
                    width: root.columnWidth
                    transcript: transcriptModel
                    session: root.session
                    scale: root.scale
                    flickable: list
                    menu: messageMenu
                }
            }
        }
    }

    // The messages' one context menu, opened by the message asked.
    ListMenu {
        id: messageMenu
        objectName: "messageMenu"
    }

    SecondaryButton {
        id: toEnd
        objectName: "scrollToBottom"
        visible: !list.follower.follow
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        circular: true
        size: 32
        symbol: "arrow.down"
        Accessible.name: qsTr("Scroll to bottom")
        onClicked: {
            list.currentIndex = -1
            list.follower.returnToEnd()
        }
    }

    Component.onCompleted: list.follower.shown()
}
