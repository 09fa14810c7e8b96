import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// One fenced code block: the code as typed in a monospaced font, scrolling sideways instead of
// wrapping, under a header with the language and a copy button. While the block's top is scrolled above
// the transcript's visible top, the header follows that edge until the block's end reaches it.
Item {
    id: root

    property string language
    property string text
    property real scale: 1
    // The transcript's scrolling area; without one the header stays at the block's top.
    property Flickable transcript: null

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property real headerHeight: 32
    // The block's top in the visible area of the transcript (negative once scrolled above it). Reading
    // the scroll position and the layout makes this follow both.
    readonly property real visibleTop: {
        if (!transcript)
            return 0;
        void (transcript.contentY + transcript.contentHeight + root.y + root.height);
        return root.mapToItem(transcript, 0, 0).y;
    }
    readonly property real headerOffset: Math.max(0, Math.min(-visibleTop, height - headerHeight))

    implicitHeight: headerHeight + code.height

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.colors.code
    }

    Flickable {
        id: code
        // Inside the outline, so scrolled code never covers it.
        x: 1
        y: root.headerHeight
        width: root.width - 2
        height: codeText.height + 24 + (horizontalBar.visible ? horizontalBar.height : 0)
        contentWidth: codeText.width + 23
        contentHeight: codeText.height + 24
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.horizontal: ControlScrollBar {
            id: horizontalBar
            policy: ScrollBar.AsNeeded
        }

        ScaledTextFrame {
            id: codeText
            x: 11
            y: 12
            factor: root.scale

            TextEdit {
                id: codeEdit
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                color: root.colors.ink
                selectionColor: root.colors.selectedRow
                selectedTextColor: root.colors.ink
                font: Typography.code
                Accessible.role: Accessible.StaticText
                Accessible.name: root.text

                InlineTextRenderer {
                    document: codeEdit.textDocument
                    plain: true
                    markdown: root.text
                    // Laid out before the scale, so the drawn spacing stays 4 at every scale.
                    lineSpacing: 4 / codeText.factor
                }
            }
        }
    }

    Rectangle {
        id: header
        objectName: "codeHeader"
        y: root.headerOffset
        width: root.width
        height: root.headerHeight
        color: root.colors.code
        radius: root.headerOffset > 0 ? 0 : 10

        // Square corners below the rounded top.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: root.language !== "" ? root.language : qsTr("Code")
            textFormat: Text.PlainText
            color: root.colors.secondary
            font: Typography.caption
        }

        GhostButton {
            id: copyButton
            objectName: "copyButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            circular: false
            selected: false
            hoverFill: true
            size: 28
            horizontalInset: 12
            font: Typography.caption
            symbol: feedback.copiedId === "" ? "doc.on.doc" : "checkmark"
            text: feedback.copiedId === "" ? qsTr("Copy") : qsTr("Copied")
            Accessible.name: feedback.copiedId === "" ? qsTr("Copy code") : qsTr("Code copied")
            onClicked: feedback.copy(root.text)
        }
    }

    CopyFeedback {
        id: feedback
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.color: root.colors.border
        border.width: 1
    }
}
