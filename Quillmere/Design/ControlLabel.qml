import QtQuick
import Quillmere.Design

// The kit's label: a symbol at 13 points in an 18 x 18 box, 6 points before its title. The title keeps
// the font and colour it is given (by default those of the surrounding control).
Row {
    id: root

    property string symbol
    property string title
    property color color: ThemeScope.palette.ink
    property font font: Typography.ui

    spacing: 6

    ControlSymbol {
        anchors.verticalCenter: parent.verticalCenter
        visible: root.symbol !== ""
        name: root.symbol
        size: 13
        color: root.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        visible: root.title !== ""
        text: root.title
        textFormat: Text.PlainText
        font: root.font
        color: root.color
    }
}
