import QtQuick
import Quillmere.Design

// One message above its row of small action buttons. The row keeps its 28 points while hidden and stays
// reachable by assistive technology; it shows while the pointer is over the message, while the keyboard
// focus is anywhere inside it (the scope has active focus exactly then), and while the message shows
// its "Copied" feedback.
FocusScope {
    id: root

    // Qt.AlignLeft for an answer, Qt.AlignRight for the user's message.
    property int alignment: Qt.AlignLeft
    property bool copied: false
    // The message; the buttons go into `actions`.
    default property alias content: contentSlot.data
    property alias actions: actionRow.data

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool hovered: hover.hovered
    readonly property bool actionsVisible: hovered || activeFocus || copied
    readonly property bool trailing: alignment === Qt.AlignRight

    implicitHeight: contentSlot.implicitHeight + 4 + 28
    implicitWidth: Math.max(contentSlot.implicitWidth, actionBar.implicitWidth)

    HoverHandler {
        id: hover
    }

    Item {
        id: contentSlot
        width: root.width
        implicitHeight: childrenRect.height
        height: implicitHeight
    }

    Row {
        id: actionBar
        objectName: "actionRow"
        y: contentSlot.height + 4
        x: root.trailing ? Math.max(0, Math.min(root.width, 768) - width) + Math.max(0, root.width - 768) : 0
        height: 28
        spacing: 6
        opacity: root.actionsVisible ? 1 : 0
        Behavior on opacity {
            enabled: !SystemAppearance.reduceMotion
            NumberAnimation { duration: 150; easing.type: Easing.OutQuad }
        }

        Row {
            id: actionRow
            height: 28
            spacing: 6
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Copied")
            textFormat: Text.PlainText
            font: Typography.caption
            color: root.colors.secondary
            opacity: root.copied ? 1 : 0
            Accessible.ignored: true
        }
    }
}
