import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// The list a transcript (the main window's, the quick chat's) lays its TranscriptModel's rows in, 16
// apart and padded by 20, with a TranscriptFollower that keeps the list at its end while an answer
// streams in, until the user moves it away. The transcript gives its rows, its names and its button back
// to the end.
ListView {
    id: list

    required property TranscriptModel transcript
    // Whether a scroll back to the end may glide there (never under reduced motion).
    property bool animatesToEnd: false

    readonly property alias follower: follower
    // Points of content below the visible area.
    readonly property real distanceFromEnd: list.contentHeight + list.originY + list.bottomMargin - list.contentY - list.height

    model: list.transcript
    spacing: 16
    topMargin: 20
    bottomMargin: 20
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    focus: true
    activeFocusOnTab: true
    currentIndex: -1

    ScrollBar.vertical: ControlScrollBar {
        id: verticalBar
        policy: ScrollBar.AsNeeded
    }

    // Only the user moves the view by hand; a scroll to the end asked for by the follower is none.
    onContentYChanged: {
        if (follower.userMoving)
            follower.userMoved(list.distanceFromEnd)
    }
    onMovementEnded: follower.userMoved(list.distanceFromEnd)
    onContentHeightChanged: follower.contentChanged()
    onHeightChanged: follower.contentChanged()

    Connections {
        target: list.transcript
        function onLastMessageChanged() { follower.contentChanged() }
        function onTurnCountChanged() { follower.turnsChanged() }
        function onConversationReplaced() { follower.conversationReplaced() }
    }

    TranscriptFollower {
        id: follower
        // A drag, a flick and the wheel all make the list move.
        userMoving: list.moving || verticalBar.pressed
        onScrollToEnd: (animated) => {
            if (animated && list.animatesToEnd && !SystemAppearance.reduceMotion) {
                endAnimation.to = Math.max(list.originY - list.topMargin, list.contentHeight + list.originY + list.bottomMargin - list.height)
                endAnimation.restart()
            } else {
                endAnimation.stop()
                // Once per turn of the event loop, after the layout that asked for it has settled.
                Qt.callLater(list.positionAtEnd)
            }
        }
    }

    NumberAnimation {
        id: endAnimation
        target: list
        property: "contentY"
        duration: 150
        easing.type: Easing.OutQuad
        onFinished: list.positionAtEnd()
    }

    function positionAtEnd() {
        if (follower.userMoving || endAnimation.running)
            return
        list.positionViewAtEnd()
        // The end of the list, not of its last row: the bottom margin below it too.
        list.contentY = Math.max(list.contentY, list.contentHeight + list.originY + list.bottomMargin - list.height)
    }
}
