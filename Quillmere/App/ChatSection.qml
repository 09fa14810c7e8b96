import QtQuick
import Quillmere.Conversation
import Quillmere.Composer
import Quillmere.ToolApproval
import Quillmere.App

// The chat section of the main window: the conversation with the chat composer below its transcript.
ChatView {
    id: view
    required property ApplicationModel model
    host: view.model.chatScreen
    showsErrorBanner: false
    // Qt 6.4's linter does not follow the file's ids into a component.
    // qmllint disable unqualified
    composer: Component {
        ChatComposer {
            host: view.model.composer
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
