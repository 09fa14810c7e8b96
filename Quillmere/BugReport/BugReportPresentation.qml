import QtQuick
import Quillmere.Design

// Puts the bug-report sheet over the window of `owner` while `presented` is true. Each presentation
// starts a new report, and a closed sheet forgets it; whatever closes it (Cancel, Escape, the delay
// after sending, a change of sign-in or account, the window manager, `presented` turning false) stops
// the running reading or send (the report goes with its sheet) and closes the file chooser.
Item {
    id: root

    // The core objects (untyped: QML does not know their types): the service client, the sign-in
    // state, the account and the current chat.
    property var client: null
    property var auth: null
    property var account: null
    property var chat: null
    property bool presented: false
    // The item whose window the sheet opens over.
    property Item owner: parent
    // The report shown, and the sheet's window, while presented (for tests).
    readonly property var report: loaded ? loaded.report : null
    readonly property var sheet: loaded ? loaded.window : null
    readonly property var filePanel: loaded ? loaded.panel : null
    // Untyped, so its own properties may be read.
    readonly property var loaded: loader.item

    // The sheet asks to close; the presenter sets `presented` to false.
    signal closeRequested()

    visible: false

    // The session's file is loaded by address when the sheet is first presented, so neither it nor
    // the dialogs it imports are read at start-up.
    OnDemandLoader {
        id: loader
        open: root.presented
        file: Qt.resolvedUrl("BugReportSession.qml")
        initialProperties: ({ presentation: root })
    }
}
