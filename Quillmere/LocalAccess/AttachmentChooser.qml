import QtQuick
import Quillmere.Conversation
import Quillmere.LocalAccess

// The attachment chooser as the local-access strip asks for it, shown as soon as this is made. Made
// for each asking.
AttachmentFilePanel {
    id: root

    // The chat's context, which gets the chosen files.
    required property ChatContext context
    // The strip's model, told why no chooser could be shown.
    required property HarnessControlsModel controls

    onChosen: (urls) => {
        if (root.context)
            root.context.receiveFileUrls(urls)
    }
    Component.onCompleted: {
        const problem = root.choose()
        if (problem !== "")
            root.controls.chooserFailed(problem)
    }
}
