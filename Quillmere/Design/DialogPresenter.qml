import QtQuick
import Quillmere.Design

// Shows the questions of a DialogService one at a time, as the alert over the window of `owner`: the
// question, its detail and one button per answer. The main window shows the application model's
// questions with it, the quick chat its controller's. Every asker waits for its answer, so each
// question must reach a view.
AlertDialog {
    id: sheet

    required property DialogService service
    readonly property DialogRequest request: sheet.service ? sheet.service.current : null

    heading: sheet.request ? sheet.request.message : ""
    message: sheet.request ? sheet.request.informativeText : ""
    answers: sheet.request ? sheet.request.answers : []
    open: sheet.request !== null
    onAnswered: (index) => {
        if (sheet.request)
            sheet.request.choose(index)
    }

    // An answer closes the sheet by hand; the next question, if any, opens it again.
    Connections {
        target: sheet.service
        function onCurrentChanged() {
            sheet.open = sheet.request !== null
        }
    }
}
