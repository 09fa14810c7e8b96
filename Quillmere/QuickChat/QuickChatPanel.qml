import QtQuick
import QtQuick.Window
import Quillmere.QuickChat

// The quick chat's window: frameless, above other windows, a tool window that takes the keyboard
// focus without being the application's main window. The controller places and sizes it; a close
// request and Escape only hide it.
Window {
    id: panel

    required property QuickChatController controller
    readonly property alias surface: surface

    title: "Quillmere quick chat"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: 470
    height: 180

    // Puts the keyboard focus into the message editor when the panel is shown and active.
    function focusEditor() {
        if (panel.visible && panel.active)
            surface.focusEditor()
    }

    onClosing: (close) => {
        close.accepted = false
        panel.controller.hide()
    }

    QuickChatSurface {
        id: surface
        anchors.fill: parent
        controller: panel.controller
        onMoveRequested: panel.startSystemMove()
    }
}
