import QtQuick
import QtQuick.Window
import Quillmere.Design
import Quillmere.App

// The application menu: every application command in one popover menu, for the header strip (Linux
// desktops have no global menu bar). Each row shows its window shortcut.
Item {
    id: root

    // None after a start-up failure: only the commands that need no model are enabled.
    required property ApplicationModel model
    // The menu is open.
    readonly property alias presented: menu.presented

    implicitWidth: menu.implicitWidth
    implicitHeight: menu.implicitHeight

    MainCommands {
        id: commands
        model: root.model
        // Through the window's close guard, as Ctrl+W.
        onCloseWindowRequested: root.Window.window?.close()
    }

    ControlMenu {
        id: menu
        objectName: "applicationMenu"
        anchors.fill: parent
        iconOnly: true
        symbol: "ellipsis"
        menuTitle: qsTr("Application menu")
        title: qsTr("Application menu")
        items: commands.menuItems
        // As tall as the window leaves room for under the button, so that all of it shows at once
        // wherever there is the room.
        maximumHeight: root.Window.window ? root.Window.height - root.mapToItem(null, 0, root.height).y - 12 : 360
        Accessible.name: qsTr("Application menu")
        // The window has one on screen at a time; the others stay out of the accessibility tree.
        Accessible.ignored: !root.visible
    }

    // F10 opens the menu that is on screen, as on the common Linux desktops.
    Shortcut {
        sequence: "F10"
        enabled: root.visible && menu.enabled && !menu.presented
        onActivated: menu.presented = true
    }

    Connections {
        target: menu.model
        function onTriggered(itemId: string) { commands.trigger(itemId) }
    }
}
