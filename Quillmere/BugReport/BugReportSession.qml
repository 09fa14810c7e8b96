import QtQuick
import Quillmere.Design
import Quillmere.BugReport

// One presentation of the bug-report sheet: its report, the sheet's window and the file chooser.
// A file of its own, so that the presentation loads it only when the sheet is first shown.
Item {
    id: session

    // The presentation showing this session.
    required property BugReportPresentation presentation

    readonly property alias report: reportModel
    readonly property alias window: sheetWindow
    readonly property alias panel: filePanel

    BugReportSheetModel {
        id: reportModel
        client: session.presentation.client
        auth: session.presentation.auth
        account: session.presentation.account
        chat: session.presentation.chat
        onDismissRequested: {
            filePanel.close()
            session.presentation.closeRequested()
        }
    }

    SheetWindow {
        id: sheetWindow
        objectName: "bugReportSheet"
        owner: session.presentation.owner
        title: qsTr("Report a bug")
        open: session.presentation.presented
        // Closed by the window manager: as Cancel.
        onDismissed: reportModel.cancel()

        BugReportSheet {
            model: reportModel
            onChooseFiles: {
                const problem = FileChoosers.open(filePanel)
                if (problem !== "")
                    reportModel.chooserFailed(problem)
            }
        }
    }

    // The desktop's file chooser (through its portal where there is one): several files, never
    // a folder, in a window of its own over the sheet. Only local files come back; the reading
    // refuses any other address.
    FileChooser {
        id: filePanel
        title: qsTr("Attach files to the bug report")
        fileMode: FileChooser.OpenFiles
        parentWindow: sheetWindow
        onAccepted: reportModel.attach(filePanel.selectedFiles)
    }
}
