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
    // ChatView makes its composer with a Loader, which in Qt 6.4 cannot make a bound component: this
    // file stays unbound, and the linter cannot follow its ids into the component.
    composer: Component {
        ChatComposer {
            host: view.model.composer // qmllint disable unqualified
        }
    }

    // The chat's pending tool approval, over this window; it follows the chat when it is replaced.
    ToolApprovalPresentation {
        objectName: "toolApproval"
        owner: view
        session: view.chat
    }
}
