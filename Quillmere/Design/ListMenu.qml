pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design

// One popover menu for all the rows of a list: a list of a thousand rows holds one menu window, made
// when a menu first opens, instead of one per row. A row opens it for itself with its title and a
// function giving its ControlMenuItem records (called again while the menu is open, so the commands
// follow the row's state): beside an item (`openBeside`, the row's menu button) or at a point of an
// item (`openAt`, where the secondary button was pressed). Choosing a command or Escape closes it and,
// when the row named one, gives the keyboard focus to `returnFocus`; a row that goes away closes it.
Item {
    id: menu

    property int edge: PopoverWindow.Bottom
    // The item the menu is open for, or null.
    property Item owner: null
    property string title
    // Where Escape and a chosen command leave the keyboard focus; null leaves it where it was.
    property Item returnFocus: null
    readonly property bool presented: owner !== null
    readonly property ControlMenuModel model: menuModel

    function openAt(item: Item, x: real, y: real, title: string, items, returnFocus: Item) {
        const at = menu.mapFromItem(item, x, y)
        menu.present(item, at.x, at.y, 1, 1, title, items, returnFocus)
    }
    function openBeside(item: Item, title: string, items, returnFocus: Item) {
        const at = menu.mapFromItem(item, 0, 0)
        menu.present(item, at.x, at.y, item.width, item.height, title, items, returnFocus)
    }
    // Closes the menu and gives the focus back as a chosen command does.
    function close() {
        const focusItem = menu.returnFocus
        menu.forget()
        if (focusItem)
            focusItem.forceActiveFocus(Qt.OtherFocusReason)
    }

    function present(item: Item, x: real, y: real, width: real, height: real, title: string, items,
                     returnFocus: Item) {
        // Another row's menu closes first, so the window opens anew beside this one.
        menu.forget()
        spot.x = x
        spot.y = y
        spot.width = width
        spot.height = height
        menu.title = title
        menu.returnFocus = returnFocus
        // The rows are there before the menu opens, which highlights the first of them.
        menuModel.items = Qt.binding(() => items())
        popover.open = true
        menu.owner = item
    }
    function forget() {
        menu.owner = null
        menu.returnFocus = null
    }

    // Closed, or its row gone: the row's commands are let go.
    onOwnerChanged: if (menu.owner === null) menuModel.items = []

    visible: false
    width: 0
    height: 0

    Item {
        id: spot
    }

    ControlMenuModel {
        id: menuModel
        onCloseRequested: menu.close()
    }

    // The menu's window, made when a menu first opens and kept; a file of its own given the menu as it
    // is made (a Loader cannot make this file's bound components in Qt 6.4).
    OnDemandLoader {
        id: popover
        file: Qt.resolvedUrl("ListMenuPopover.qml")
        initialProperties: ({ menu: menu, spot: spot })
    }
}
