pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

// The multi-line text input: a placeholder while empty, lines of exactly 20 pixels, a height it measures
// and reports (`measuredHeight`, between minHeight and maxHeight; the caller sizes it from that), Tab to
// move on, and optional send keys under the enter-to-send preference. It draws no background: callers
// put it on a FieldSurface.
Item {
    id: root

    property string text
    // The caller's permission to edit; selection stays possible without it.
    property bool editable: true
    property string title
    property string placeholder
    property real minHeight: 44
    property real maxHeight: 200
    // In whole points: an editor is laid out at its font size as it is, never scaled.
    property real fontSize: 14
    property bool monospaced: false
    property bool enterToSend: true
    property bool focusesOnAppear: false
    // Whether `submitted` is connected to a send action; without one no key sends.
    property bool canSubmit: false
    readonly property real measuredHeight: coordinator.measuredHeight
    readonly property alias textArea: area
    readonly property alias coordinator: coordinator

    signal textEdited(string text)
    signal submitted()
    signal editorFocusChanged(bool focused)

    readonly property ThemePalette colors: ThemeScope.palette

    implicitWidth: 240
    implicitHeight: measuredHeight

    MultilineInputCoordinator {
        id: coordinator
        textArea: area
        text: root.text
        minHeight: root.minHeight
        maxHeight: root.maxHeight
        enterToSend: root.enterToSend
        canSubmit: root.canSubmit
        onTextEdited: (text) => root.textEdited(text)
        onSubmit: root.submitted()
    }

    Text {
        objectName: "placeholder"
        x: 12
        y: 12
        width: root.width - 24
        visible: root.placeholder !== "" && area.length === 0 && area.preeditText === ""
        text: root.placeholder
        textFormat: Text.PlainText
        font: Typography.sized(root.fontSize)
        color: root.colors.secondary
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        T.ScrollBar.vertical: ControlScrollBar {}

        T.TextArea.flickable: T.TextArea {
            id: area
            objectName: "textArea"
            padding: 12
            background: null
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: !root.editable
            selectByMouse: true
            persistentSelection: false
            font: root.monospaced ? Typography.monospacedSized(root.fontSize) : Typography.sized(root.fontSize)
            color: root.colors.ink
            selectionColor: root.colors.selectedRow
            selectedTextColor: root.colors.ink
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.name: root.title
            // Through the bridge: the send keys as the help (Qt Quick would put the placeholder there),
            // and the disabled state.
            ControlAccessibility.role: ControlAccessibility.EditableText
            ControlAccessibility.title: root.title
            ControlAccessibility.help: coordinator.accessibleHelp
            cursorDelegate: Rectangle {
                width: 1.5
                color: root.colors.brand
                visible: area.activeFocus && !area.readOnly && area.cursorVisible
            }
            onActiveFocusChanged: root.editorFocusChanged(activeFocus)
        }
    }

    Component.onCompleted: {
        if (focusesOnAppear)
            // Qt 6.4's own types declare Qt.callLater a property: no type of ours can say otherwise.
            Qt.callLater(() => area.forceActiveFocus(Qt.OtherFocusReason)) // qmllint disable type
    }
}
