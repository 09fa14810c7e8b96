import QtQuick
import Quillmere.App

// The window's keyboard shortcuts for the application commands, Linux keys: Ctrl where other desktops
// use Command, and Ctrl+Shift+S for the sidebar (Control+Command elsewhere; Super is the desktop's).
Item {
    id: root

    required property ApplicationModel model

    MainCommands {
        id: commands
        model: root.model
    }

    Shortcut { sequence: "Ctrl+,"; enabled: commands.settingsEnabled; onActivated: commands.openSettings() }
    Shortcut { sequence: "Ctrl+N"; enabled: commands.newChatEnabled; onActivated: commands.newChat() }
    Shortcut { sequence: "Ctrl+S"; enabled: commands.saveEnabled; onActivated: commands.save() }
    Shortcut { sequence: "Ctrl+Shift+S"; enabled: commands.toggleSidebarEnabled; onActivated: commands.toggleSidebar() }
    Shortcut { sequences: ["Ctrl++", "Ctrl+="]; onActivated: commands.makeTextBigger() }
    Shortcut { sequence: "Ctrl+0"; onActivated: commands.makeTextNormalSize() }
    Shortcut { sequence: "Ctrl+-"; onActivated: commands.makeTextSmaller() }
    Shortcut { sequence: "Ctrl+."; enabled: commands.stopResponseEnabled; onActivated: commands.stopResponse() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: commands.quit() }
    // Every window's model picker hears the message; only the one in the active window opens.
    Shortcut { sequence: "Ctrl+Shift+M"; onActivated: commands.openModelPicker() }
    Shortcut { sequence: "Ctrl+1"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 1; onActivated: commands.openSavedChat(0) }
    Shortcut { sequence: "Ctrl+2"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 2; onActivated: commands.openSavedChat(1) }
    Shortcut { sequence: "Ctrl+3"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 3; onActivated: commands.openSavedChat(2) }
    Shortcut { sequence: "Ctrl+4"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 4; onActivated: commands.openSavedChat(3) }
    Shortcut { sequence: "Ctrl+5"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 5; onActivated: commands.openSavedChat(4) }
    Shortcut { sequence: "Ctrl+6"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 6; onActivated: commands.openSavedChat(5) }
    Shortcut { sequence: "Ctrl+7"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 7; onActivated: commands.openSavedChat(6) }
    Shortcut { sequence: "Ctrl+8"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 8; onActivated: commands.openSavedChat(7) }
    Shortcut { sequence: "Ctrl+9"; enabled: commands.savedChatsEnabled && commands.savedChatCount >= 9; onActivated: commands.openSavedChat(8) }
}
