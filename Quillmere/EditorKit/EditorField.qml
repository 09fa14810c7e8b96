import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit

// One labelled form row: the title (with an InfoTip when `info` is set), the field's own controls, and
// the validation message under them when `error` is set (no space is kept for it otherwise).
ColumnLayout {
    id: root

    property string title
    // The info tip's text; empty for no tip.
    property string info
    // The validation message; empty for none.
    property string error
    // The field's controls, one row each.
    default property alias content: rows.data

    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 20
        spacing: 4
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Typography.weighted(Typography.ui, Font.Medium)
            color: ThemeScope.palette.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        InfoTip {
            objectName: "fieldInfo"
            visible: root.info !== ""
            Accessible.ignored: !visible
            label: root.title
            text: root.info
        }
        Item {
            Layout.fillWidth: true
        }
    }

    ColumnLayout {
        id: rows
        Layout.fillWidth: true
        spacing: 8
    }

    Text {
        objectName: "fieldError"
        Layout.fillWidth: true
        visible: root.error !== ""
        text: root.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
        Accessible.role: Accessible.StaticText
        Accessible.name: root.title + ": " + root.error
        Accessible.ignored: !visible
    }
}
