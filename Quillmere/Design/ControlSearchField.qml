import QtQuick
import Quillmere.Design

// The kit's search box: the search variant of ControlTextField; Escape anywhere in it empties the text
// (the focus stays where it is).
ControlTextField {
    id: root

    search: true

    Keys.onEscapePressed: (event) => {
        if (root.text !== "") {
            root.text = ""
            root.textEdited()
        }
        event.accepted = true
    }
}
