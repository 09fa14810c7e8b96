import QtQuick
import Quillmere.Design

// The look every text input shares: a filled rounded rectangle with a thin border, a brand focus ring
// 1 to 3 points outside the edge while `focused`, and the whole faded to 0.4 while disabled. The content
// (its children) is not clipped to the shape.
Item {
    id: root

    property bool focused: false
    property real radius: 10
    default property alias content: holder.data

    readonly property ThemePalette colors: ThemeScope.palette

    opacity: enabled ? 1 : 0.4

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.colors.code
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: root.colors.border
    }
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: root.radius
        color: "transparent"
        border.width: 2
        border.color: root.focused ? root.colors.brand : "transparent"
    }
}
