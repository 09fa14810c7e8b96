import QtQuick
import Quillmere.Design

// A message's context menu: its commands where the pointer was pressed with the secondary button, or
// at the message's top leading corner from the keyboard (the Menu key or Shift+F10); the message hands
// either place to openAt in its own coordinates. The item itself is never shown (the message's column
// leaves it out and it stays at the column's origin); only its popover window is. `items` are
// ControlMenuItem records.
Item {
    id: menu

    property string title
    property alias items: menuModel.items
    property bool presented: false
    readonly property ControlMenuModel model: menuModel

    function openAt(x: real, y: real) {
        spot.x = x
        spot.y = y
        presented = true
    }

    visible: false
    width: 0
    height: 0

    Item {
        id: spot
        width: 1
        height: 1
    }

    ControlMenuModel {
        id: menuModel
        onCloseRequested: menu.presented = false
    }

    PopoverWindow {
        id: popover
        objectName: "messageMenuPopover"
        anchor: spot
        edge: PopoverWindow.Bottom
        open: menu.presented
        onDismissed: menu.presented = false
        title: menu.title

        Loader {
            active: popover.open
            // Qt 6.4's linter does not follow the file's ids into a component.
            // qmllint disable unqualified
            sourceComponent: ControlMenuPanel {
                model: menuModel
                title: menu.title
                onCloseRequested: menu.presented = false
            }
            // qmllint enable unqualified
        }
    }
}
