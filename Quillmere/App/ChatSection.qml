import QtQuick
import Quillmere.Conversation
import Quillmere.Composer

// The chat section of the main window: the conversation with the chat composer below its transcript.
ChatView {
    id: view
    showsErrorBanner: false
    composer: Component {
        ChatComposer {
            model: view.model
        }
    }
}
