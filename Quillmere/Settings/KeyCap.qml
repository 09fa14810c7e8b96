import QtQuick
import Quillmere.Design

// One key of a shortcut: its label on a small rounded cap, at least 22 points square, padded 5 points
// on each side when the label is longer than one character.
Rectangle {
    id: root

    property string key

    objectName: "keyCap"
    implicitWidth: Math.max(22, label.implicitWidth + (root.key.length > 1 ? 10 : 0))
    implicitHeight: Math.max(22, label.implicitHeight)
    radius: 5
    color: ThemeScope.palette.code
    border.color: ThemeScope.palette.border
    border.width: 1 / Screen.devicePixelRatio
    Accessible.ignored: true

    Text {
        id: label
        anchors.centerIn: parent
        text: root.key
        textFormat: Text.PlainText
        font: Typography.weighted(Typography.caption, Font.Medium)
        color: ThemeScope.palette.ink
    }
}
