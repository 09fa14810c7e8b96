import QtQuick
import Quillmere.Design

// A ListMenu's popover window, at the spot the row asked for; its panel is made anew at each opening.
PopoverWindow {
    id: window

    // The menu whose rows, title and commands this shows.
    required property ListMenu menu
    // The item the popover opens beside, placed by the menu.
    required property Item spot

    objectName: "listMenuPopover"
    anchor: window.spot
    edge: window.menu.edge
    open: window.menu.presented
    onDismissed: window.menu.forget()
    title: window.menu.title

    OnDemandLoader {
        open: window.open
        file: Qt.resolvedUrl("ListMenuPopoverPanel.qml")
        initialProperties: ({ menu: window.menu })
    }
}
