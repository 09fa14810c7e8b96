pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.App
import Quillmere.Design

// The window's keyboard shortcuts for the application commands, Linux keys: Ctrl where other desktops
// use Command, and Ctrl+Shift+S for the sidebar (Control+Command elsewhere; Super is the desktop's).
// Ctrl+, , Ctrl+Shift+M and Ctrl+Q are the application's in every window: KeyMonitor hears them; Ctrl+W
// is the main window's in every state (Main.qml).
Item {
    id: root

    required property ApplicationModel model

    MainCommands {
        id: commands
        model: root.model
    }

    Shortcut { sequence: "Ctrl+N"; enabled: commands.newChatEnabled; onActivated: commands.newChat() }
    Shortcut { sequence: "Ctrl+S"; enabled: commands.saveEnabled; onActivated: commands.save() }
    Shortcut { sequence: "Ctrl+Shift+S"; enabled: commands.toggleSidebarEnabled; onActivated: commands.toggleSidebar() }
    Shortcut { sequences: ["Ctrl++", "Ctrl+="]; onActivated: commands.makeTextBigger() }
    Shortcut { sequence: "Ctrl+0"; onActivated: commands.makeTextNormalSize() }
    Shortcut { sequence: "Ctrl+-"; onActivated: commands.makeTextSmaller() }
    // Ctrl+. also from a menu or popover open over the window; with nothing to stop it does nothing,
    // and types nothing either.
    StopKey { onActivated: commands.stopResponse() }
    // Ctrl+1 to Ctrl+9: the first nine saved chats of the sidebar's list.
    Repeater {
        model: 9
        delegate: Item {
            id: savedChatKey
            required property int index
            Shortcut {
                sequence: "Ctrl+" + (savedChatKey.index + 1)
                enabled: commands.savedChatsEnabled && commands.savedChatCount > savedChatKey.index
                onActivated: commands.openSavedChat(savedChatKey.index)
            }
        }
    }
}
