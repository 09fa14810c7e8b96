import QtQuick
import QtQuick.Dialogs
import Quillmere.Design
import Quillmere.BugReport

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

    Loader {
        id: loader
        active: root.presented
        // Qt 6.4's linter does not follow the file's ids into a component.
        // qmllint disable unqualified
        sourceComponent: Item {
            readonly property alias report: reportModel
            readonly property alias window: sheetWindow
            readonly property alias panel: filePanel

            BugReportSheetModel {
                id: reportModel
                client: root.client
                auth: root.auth
                account: root.account
                chat: root.chat
                onDismissRequested: {
                    filePanel.close()
                    root.closeRequested()
                }
            }

            SheetWindow {
                id: sheetWindow
                objectName: "bugReportSheet"
                owner: root.owner
                title: "Report a bug"
                open: root.presented
                // Closed by the window manager: as Cancel.
                onDismissed: reportModel.cancel()

                BugReportSheet {
                    model: reportModel
                    onChooseFiles: filePanel.open()
                }
            }

            // The desktop's file chooser (through its portal where there is one): several files, never
            // a folder. Only local files come back; the reading refuses any other address.
            FileDialog {
                id: filePanel
                fileMode: FileDialog.OpenFiles
                parentWindow: sheetWindow
                onAccepted: reportModel.attach(filePanel.selectedFiles)
            }
        }
        // qmllint enable unqualified
    }
}
