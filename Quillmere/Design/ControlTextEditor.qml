import QtQuick
import Quillmere.Design

// The kit's multi-line editor for form values: the title is the placeholder and accessible name; it
// grows with its text from minHeight up to 200 (or stays at minHeight when that is larger), on a field
// surface of radius 10. Return always inserts a line break.
FieldSurface {
    id: root

    property string title
    property string text
    property real minHeight: 44
    property real fontSize: 14
    property bool monospaced: false
    readonly property alias input: input

    signal textEdited(string text)

    radius: 10
    focused: input.textArea.activeFocus
    implicitWidth: 320
    implicitHeight: Math.max(minHeight, input.measuredHeight)

    MultilineInput {
        id: input
        anchors.fill: parent
        text: root.text
        editable: root.enabled
        title: root.title
        placeholder: root.title
        minHeight: root.minHeight
        maxHeight: Math.max(root.minHeight, 200)
        fontSize: root.fontSize
        monospaced: root.monospaced
        enterToSend: false
        canSubmit: false
        onTextEdited: (text) => root.textEdited(text)
    }
}
