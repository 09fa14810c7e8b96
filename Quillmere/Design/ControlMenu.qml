import QtQuick
import Quillmere.Design

// A popover menu: a dropdown trigger that opens a ControlMenuPanel in a popover window on `edge`.
// Up or Down on the focused trigger opens it; choosing a row closes the menu and returns the focus to the
// trigger before the row's action runs. `items` are ControlMenuItem records (see ControlMenuModel).
DropdownButton {
    id: trigger

    property string menuTitle
    property alias items: menuModel.items
    // What screen readers read as the current choice; when empty, the first selected row's title.
    property string selectedValue
    property int edge: PopoverWindow.Bottom
    property bool presented: false
    // The tallest the open menu may be; more than the usual 360 for a long menu given its window's room.
    property real maximumHeight: 360
    readonly property ControlMenuModel model: menuModel

    function close() {
        presented = false
        trigger.forceActiveFocus(Qt.OtherFocusReason)
    }

    onClicked: presented = !presented
    onEnabledChanged: if (!enabled) presented = false
    Keys.onDownPressed: (event) => { presented = true; event.accepted = true }
    Keys.onUpPressed: (event) => { presented = true; event.accepted = true }

    Accessible.role: Accessible.ButtonMenu
    ControlAccessibility.role: ControlAccessibility.PopUpButton
    ControlAccessibility.title: menuTitle
    ControlAccessibility.value: selectedValue !== "" ? selectedValue : menuModel.selectedTitle
    ControlAccessibility.expanded: presented

    ControlMenuModel {
        id: menuModel
        maximumHeight: trigger.maximumHeight
        onCloseRequested: trigger.close()
    }

    PopoverWindow {
        id: popover
        objectName: "menuPopover"
        anchor: trigger
        edge: trigger.edge
        open: trigger.presented
        onDismissed: trigger.presented = false
        title: trigger.menuTitle

        // Made anew at each opening.
        OnDemandLoader {
            open: popover.open
            file: Qt.resolvedUrl("ControlMenuPopoverPanel.qml")
            initialProperties: ({ menu: trigger })
        }
    }
}
