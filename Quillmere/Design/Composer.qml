import QtQuick
import Quillmere.Design

// The message editor of the main window and the quick-chat panel: the input titled "Message" with the
// placeholder "Ask anything", 44 to 200 high, font 14, sending on the keys the enter-to-send preference
// chooses. Whether there is anything to send is for the caller to decide; the caller also keeps the
// draft, sizes it from `measuredHeight` and puts it on a surface of its own.
MultilineInput {
    id: root

    signal send()

    title: qsTr("Message")
    placeholder: qsTr("Ask anything")
    minHeight: 44
    maxHeight: 200
    fontSize: 14
    monospaced: false
    canSubmit: true
    onSubmitted: root.send()
}
