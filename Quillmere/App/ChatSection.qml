import QtQuick
import Quillmere.Conversation
import Quillmere.Composer
import Quillmere.ToolApproval

// The chat section of the main window: the conversation with the chat composer below its transcript.
ChatView {
    id: view
    showsErrorBanner: false
    // Qt 6.4's linter does not follow the file's ids into a component.
    // qmllint disable unqualified
    composer: Component {
        ChatComposer {
            model: view.model
        }
    }
    // qmllint enable unqualified

    // The chat's pending tool approval, over this window; it follows the chat when it is replaced.
    ToolApprovalPresentation {
        objectName: "toolApproval"
        owner: view
        session: view.chat
    }
}
