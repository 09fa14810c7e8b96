import QtQuick
import Quillmere.Design

// The trigger of a popover menu: a DropdownLabel (title, optional symbol, chevron) on a soft fill, or in
// the ghost or icon look. Its height is 30, or 28 in the icon look, unless `size` says otherwise.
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

    contentItem: DropdownLabel {
        title: control.title
        symbol: control.symbol
        color: control.foreground
        font: control.font
    }
}
