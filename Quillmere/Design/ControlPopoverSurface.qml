import QtQuick
import Quillmere.Design

// The card every popover of the kit sits on: surface fill in a rounded rectangle of radius 16, a
// one-point border inside its edge, a soft drop shadow, and 5 points around it for the shadow.
// Its children are the card's content; the surface's implicit size follows the content's plus 10.
Item {
    id: root

    default property alias content: card.data
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property Item card: card

    implicitWidth: card.childrenRect.width + 10
    implicitHeight: card.childrenRect.height + 10

    SoftShadow {
        anchors.fill: card
        anchors.margins: -margin
        margin: 20
        cornerRadius: 16
        radius: 12
        offsetY: 5
        color: Qt.rgba(0, 0, 0, 0.16)
        // Wholly outside the 5-point padding the shadow would be cut by the window anyway.
    }
    Rectangle {
        anchors.fill: card
        radius: 16
        color: root.colors.surface
    }
    Item {
        id: card
        x: 5
        y: 5
        width: root.width - 10
        height: root.height - 10
    }
    Rectangle {
        anchors.fill: card
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: root.colors.border
    }
}
