import QtQuick
import Quillmere.Design

// A ControlButton's own content: its symbol beside its title, or the symbol alone (at the button's
// symbol size) when it has no title. A file of its own because Qt makes a control's content ahead of
// time, even where a kind of button or one button gives content of its own, when an object inside it
// has an id; this one keeps its ids here, so a button with other content never makes it.
Item {
    id: root

    property string symbol
    property string title
    property color color
    property font font
    property real symbolSize: 13
    property int symbolWeight: Font.Normal

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    ControlLabel {
        id: label
        anchors.centerIn: parent
        symbol: root.symbol
        title: root.title
        color: root.color
        font: root.font
        // An icon-only button sizes its symbol itself.
        visible: root.title !== ""
    }
    ControlSymbol {
        anchors.centerIn: parent
        visible: root.title === "" && root.symbol !== ""
        name: root.symbol
        size: root.symbolSize
        weight: root.symbolWeight
        color: root.color
    }
}
