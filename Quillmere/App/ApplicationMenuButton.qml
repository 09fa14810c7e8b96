import QtQuick
import Quillmere.Design
import Quillmere.App

// The application menu: every application command in one popover menu, for the header strip (Linux
// desktops have no global menu bar). Each row shows its window shortcut.
Item {
    id: root

    required property ApplicationModel model
    // The menu is open.
    readonly property alias presented: menu.presented

    implicitWidth: menu.implicitWidth
    implicitHeight: menu.implicitHeight

    MainCommands {
        id: commands
        model: root.model
    }

    ControlMenu {
        id: menu
        objectName: "applicationMenu"
        anchors.fill: parent
        iconOnly: true
        symbol: "ellipsis"
        menuTitle: "Application menu"
        title: "Application menu"
        items: commands.menuItems
        Accessible.name: "Application menu"
    }

    Connections {
        target: menu.model
        function onTriggered(itemId: string) { commands.trigger(itemId) }
    }
}
