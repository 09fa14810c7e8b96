import QtQuick
import Quillmere.Design

// The card every popover of the kit sits on: surface fill in a rounded rectangle of radius 16, a
// one-point border inside its edge, a soft drop shadow, and 5 points around it for the shadow.
// Its children are the card's content; the surface's implicit size follows the content's plus 10.
// In an opaque popover window (no compositing manager to show a shadow through) the card is the whole
// window: no margin, no shadow, square corners, so nothing outside the card is left to draw.
Item {
    id: root

    default property alias content: card.data
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property Item card: card
    readonly property bool shadowed: PopoverWindow.translucent
    readonly property real shadowRoom: shadowed ? 5 : 0
    readonly property real cornerRadius: shadowed ? 16 : 0

    implicitWidth: card.childrenRect.width + 2 * shadowRoom
    implicitHeight: card.childrenRect.height + 2 * shadowRoom

    SoftShadow {
        visible: root.shadowed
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
        radius: root.cornerRadius
        color: root.colors.surface
    }
    Item {
        id: card
        x: root.shadowRoom
        y: root.shadowRoom
        width: root.width - 2 * root.shadowRoom
        height: root.height - 2 * root.shadowRoom
    }
    Rectangle {
        anchors.fill: card
        radius: root.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: root.colors.border
    }
}
