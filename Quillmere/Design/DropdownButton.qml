import QtQuick
import Quillmere.Design

// The trigger of a popover menu: a DropdownLabel (title, optional symbol, chevron) on a soft fill, or in
// the ghost or icon look. Its height is 30, or 28 in the icon look, unless `size` says otherwise. The
// icon look is a square showing the symbol alone, centred, with no title or chevron.
ControlButton {
    id: control

    property bool ghost: false
    property bool iconOnly: false
    property string title

    kind: iconOnly ? ControlButton.Icon : ghost ? ControlButton.Ghost : ControlButton.Dropdown
    size: iconOnly ? 28 : 30
    hoverFill: true
    horizontalInset: 12
    text: title

    contentItem: Item {
        implicitWidth: control.iconOnly ? symbol.implicitWidth : label.implicitWidth
        implicitHeight: control.iconOnly ? symbol.implicitHeight : label.implicitHeight

        DropdownLabel {
            id: label
            objectName: "dropdownLabel"
            anchors.fill: parent
            visible: !control.iconOnly
            title: control.title
            symbol: control.symbol
            color: control.foreground
            font: control.font
        }
        ControlSymbol {
            id: symbol
            objectName: "dropdownSymbol"
            anchors.centerIn: parent
            visible: control.iconOnly
            name: control.symbol
            size: control.symbolSize
            weight: control.symbolWeight
            color: control.foreground
        }
    }
}
