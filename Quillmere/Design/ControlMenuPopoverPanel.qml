import QtQuick
import Quillmere.Design

// The panel of a ControlMenu's popover: the menu's rows under its title; Escape closes the menu.
ControlMenuPanel {
    id: root

    // The menu whose rows, title and commands this shows.
    required property ControlMenu menu

    model: root.menu.model
    title: root.menu.menuTitle
    onCloseRequested: root.menu.close()
}
