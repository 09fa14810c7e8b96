import QtQuick
import Quillmere.Design

// The panel of a ListMenu's popover: the menu's rows under its title; Escape closes the menu.
ControlMenuPanel {
    id: root

    // The menu whose rows, title and commands this shows.
    required property ListMenu menu

    model: root.menu.model
    title: root.menu.title
    onCloseRequested: root.menu.close()
}
