import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design

// One labelled row of the task editor: the title with an optional information tip, the field's own
// controls and, when there is one, its error line.
ColumnLayout {
    id: field

    property string title
    property string info
    property string error
    default property alias content: controls.data

    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        spacing: 4
        Layout.minimumHeight: 20
        Text {
            text: field.title
            textFormat: Text.PlainText
            font: Typography.weighted(Typography.ui, Font.Medium)
            color: ThemeScope.palette.ink
            Accessible.ignored: true
        }
        ControlSymbol {
            visible: field.info !== ""
            name: "info.circle"
            color: ThemeScope.palette.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: field.title + " information"
            Accessible.description: field.info
            ToolTip.visible: tipHover.hovered
            ToolTip.text: field.info
            HoverHandler {
                id: tipHover
            }
        }
    }
    ColumnLayout {
        id: controls
        Layout.fillWidth: true
        spacing: 8
    }
    Text {
        objectName: "fieldError"
        Layout.fillWidth: true
        visible: field.error !== ""
        text: field.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
        Accessible.role: Accessible.StaticText
        Accessible.name: field.title + ": " + field.error
    }
}
