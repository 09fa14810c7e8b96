import QtQuick
import Quillmere.Design

// A titled card of settings rows: the title in semibold above a rounded surface holding its rows one
// under another, outlined by a one-pixel border. Rows draw the lines between them themselves.
Column {
    id: root

    property string title
    // The rows (normally SettingsRow and the ready-made rows; any item fits).
    default property alias content: rows.data

    readonly property ThemePalette colors: ThemeScope.palette

    width: parent ? parent.width : implicitWidth
    spacing: 8

    Text {
        objectName: "groupTitle"
        x: 16
        width: Math.max(root.width - 32, 0)
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.weighted(Typography.ui, Font.DemiBold)
        color: root.colors.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Item {
        objectName: "card"
        width: root.width
        implicitHeight: rows.implicitHeight
        height: implicitHeight

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: root.colors.surface
        }
        Column {
            id: rows
            width: parent.width
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "transparent"
            border.color: root.colors.border
            border.width: 1 / Screen.devicePixelRatio
        }
    }
}
