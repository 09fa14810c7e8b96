import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit

// One labelled form row: the title (with an InfoTip when `info` is set), the field's own controls, and
// the validation message under them when `error` is set (no space is kept for it otherwise).
//
// The tip is drawn beside the title but declared after the controls, and Tab follows declaration
// order: the field before leads straight into this field's controls, and the tip comes after them.
// A tip first took the Tab meant for the controls, and what was typed next went nowhere.
GridLayout {
    id: root

    property string title
    // The info tip's text; empty for no tip.
    property string info
    // The validation message; empty for none.
    property string error
    // The field's controls, one row each.
    default property alias content: rows.data

    Layout.fillWidth: true
    columns: 3
    rowSpacing: 8
    columnSpacing: 4

    Text {
        Layout.row: 0
        Layout.column: 0
        Layout.minimumHeight: 20
        verticalAlignment: Text.AlignVCenter
        text: root.title
        textFormat: Text.PlainText
        font: Typography.weighted(Typography.ui, Font.Medium)
        color: ThemeScope.palette.ink
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        Layout.row: 0
        Layout.column: 2
        Layout.fillWidth: true
    }

    ColumnLayout {
        id: rows
        Layout.row: 1
        Layout.column: 0
        Layout.columnSpan: 3
        Layout.fillWidth: true
        spacing: 8
    }

    InfoTip {
        objectName: "fieldInfo"
        Layout.row: 0
        Layout.column: 1
        Layout.alignment: Qt.AlignVCenter
        visible: root.info !== ""
        Accessible.ignored: !visible
        label: root.title
        text: root.info
    }

    Text {
        objectName: "fieldError"
        Layout.row: 2
        Layout.column: 0
        Layout.columnSpan: 3
        Layout.fillWidth: true
        visible: root.error !== ""
        text: root.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("%1: %2").arg(root.title).arg(root.error)
        Accessible.ignored: !visible
    }
}
