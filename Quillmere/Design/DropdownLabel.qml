import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The content of a menu trigger: an optional symbol, the title on one line (cut short when there is no
// room) and a small chevron that never shrinks.
RowLayout {
    id: root

    property string title
    property string symbol
    property color color: ThemeScope.palette.ink
    property font font: Typography.ui

    spacing: 6

    ControlSymbol {
        visible: root.symbol !== ""
        name: root.symbol
        size: 14
        color: root.color
    }
    Text {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: root.title
        textFormat: Text.PlainText
        font: root.font
        color: root.color
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
    }
    Item {
        Layout.preferredWidth: 10
        Layout.minimumWidth: 10
        Layout.preferredHeight: 18
        ControlSymbol {
            anchors.centerIn: parent
            name: "chevron.down"
            size: 9
            weight: Font.DemiBold
            color: root.color
        }
    }
}
