import QtQuick
import QtQuick.Window
import Quillmere.Design
import Quillmere.QuickChat

// The quick chat's window: frameless, above other windows, a tool window that takes the keyboard
// focus without being the application's main window. The controller places and sizes it; a close
// request and Escape only hide it.
Window {
    id: panel

    required property QuickChatController controller
    readonly property alias surface: surface
    readonly property alias question: question
    // Whether the window shows through around the card's rounded corners; the controller turns it off
    // where no compositing manager runs, and the panel is then an opaque rectangle.
    property bool translucent: true

    title: qsTr("Quillmere quick chat")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: panel.translucent ? "transparent" : surface.colors.surface
    width: 470
    height: 180

    // Puts the keyboard focus into the message editor when the panel is shown; a window the window
    // system has not activated yet gives it to the editor when it is.
    function focusEditor() {
        if (panel.visible)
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
        rounded: panel.translucent
        onMoveRequested: panel.startSystemMove()
    }

    // The quick chat's questions ("Start a new quick chat?", the quit's), one at a time, owned by the
    // panel: a question of the main window would open under it. As every sheet, it takes its owner's
    // level and comes in front of it.
    DialogPresenter {
        id: question

        objectName: "quickChatQuestion"
        owner: surface
        service: panel.controller.questions
    }
}
