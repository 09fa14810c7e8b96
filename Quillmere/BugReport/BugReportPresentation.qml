import QtQuick
import Quillmere.BugReport
import Quillmere.Design

// Puts the bug-report sheet over the window of `owner` while `presented` is true. Each presentation
// starts a new report, and a closed sheet forgets it; whatever closes it (Cancel, Escape, the delay
// after sending, a change of sign-in or account, the window manager, `presented` turning false) stops
// the running reading or send (the report goes with its sheet) and closes the file chooser.
Item {
    id: root

    // The service client, the sign-in state, the account and the current chat.
    property APIClient client: null
    property DesktopAuth auth: null
    property AccountModel account: null
    property ChatSession chat: null
    property bool presented: false
    // The item whose window the sheet opens over.
    property Item owner: parent
    // The report shown, and the sheet's window, while presented (for tests).
    readonly property BugReportSheetModel report: loaded ? loaded.report : null
    readonly property SheetWindow sheet: loaded ? loaded.window : null
    readonly property var filePanel: loaded ? loaded.panel : null
    // Untyped: naming the session's type here would load its file with the presentation.
    readonly property var loaded: loader.item

    // The sheet asks to close; the presenter sets `presented` to false.
    signal closeRequested()

    visible: false

    // The session's file is loaded by address when the sheet is first presented, so it is not read
    // at start-up.
    OnDemandLoader {
        id: loader
        open: root.presented
        file: Qt.resolvedUrl("BugReportSession.qml")
        initialProperties: ({ presentation: root })
    }
}
