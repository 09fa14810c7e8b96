import QtQuick
import Quillmere.Design
import Quillmere.ToolApproval

// Puts the approval window over the window of `owner` for as long as the chat's tool executor waits
// on the user. Any window that shows a chat hosts one (the main window's chat, a quick chat) and
// passes its own session; the window is a separate one, so it may be wider than its owner.
Item {
    id: root

    // The chat's ChatSession (untyped: QML does not know the type).
    property ChatSession session: null
    // The item whose window the approval window opens over.
    property Item owner: parent
    readonly property alias model: approval
    readonly property alias sheet: sheet

    visible: false

    ToolApprovalModel {
        id: approval
        session: root.session
    }

    SheetWindow {
        id: sheet
        objectName: "toolApprovalSheet"
        owner: root.owner
        title: approval.title
        // Once its content is made, so that it opens at the content's size.
        open: approval.pending && content.status === Loader.Ready
        // Closed by the window manager or anything else: denied.
        onDismissed: approval.deny()

        // Made at the first approval asked for, not with every chat, and kept after; read by address,
        // so its file and all it uses are read then too.
        OnDemandLoader {
            id: content
            file: Qt.resolvedUrl("ToolApprovalSheet.qml")
            initialProperties: ({ model: approval })
        }
    }
    function makeContent() {
        if (approval.pending)
            content.open = true
    }
    Connections {
        target: approval
        function onApprovalChanged() { root.makeContent() }
    }
    Component.onCompleted: root.makeContent()
}
