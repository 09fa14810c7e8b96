import QtQuick
import Quillmere.App
import Quillmere.Design

// Shows the application's prompts (the model's DialogService) one at a time, as the design system's
// alert over the window of `owner`: the question, its detail and one button per answer with its roles,
// Return for the default button (never a destructive one) and Escape for the cancel button where the
// prompt has them. Every asker waits for its answer, so each prompt must reach a view.
AlertDialog {
    id: sheet

    // The DialogService (Quillmere.App's ApplicationModel.dialogs).
    required property DialogService service
    readonly property DialogRequest request: sheet.service ? sheet.service.current : null

    objectName: "dialogPresenter"
    heading: sheet.request ? sheet.request.message : ""
    message: sheet.request ? sheet.request.informativeText : ""
    buttons: sheet.request ? sheet.request.buttons : []
    open: sheet.request !== null
    onAnswered: (index) => {
        if (sheet.request)
            sheet.request.choose(index)
    }

    // An answer closes the sheet by hand; the next prompt, if any, opens it again.
    Connections {
        target: sheet.service
        function onCurrentChanged() {
            sheet.open = sheet.request !== null
        }
    }
}
