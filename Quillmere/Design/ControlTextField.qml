import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillmere.Design

// The kit's single-line field on a FieldSurface, 30 points high: the title is the prompt and the
// accessible name. The search variant adds a magnifying glass and, while there is text, a clear button.
FieldSurface {
    id: root

    property string title
    property alias text: input.text
    property bool search: false
    property bool focusesOnAppear: false
    property bool monospaced: false
    readonly property alias input: input

    signal textEdited()
    signal accepted()

    implicitWidth: 220
    implicitHeight: 30
    height: 30
    radius: 10
    focused: input.activeFocus || clearButton.activeFocus

    function focusText() {
        input.forceActiveFocus(Qt.OtherFocusReason)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 6

        ControlSymbol {
            visible: root.search
            name: "magnifyingglass"
            size: 13
            color: root.colors.secondary
        }
        T.TextField {
            id: input
            objectName: "input"
            Layout.fillWidth: true
            Layout.fillHeight: true
            background: null
            padding: 0
            verticalAlignment: TextInput.AlignVCenter
            font: root.monospaced ? Typography.code : Typography.ui
            color: root.colors.ink
            selectionColor: root.colors.selectedRow
            selectedTextColor: root.colors.ink
            placeholderText: root.title
            placeholderTextColor: root.colors.secondary
            selectByMouse: true
            Accessible.name: root.title
            onTextEdited: root.textEdited()
            onAccepted: root.accepted()

            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.length === 0 && input.preeditText === ""
                text: input.placeholderText
                textFormat: Text.PlainText
                font: input.font
                color: input.placeholderTextColor
                elide: Text.ElideRight
            }
        }
        IconButton {
            id: clearButton
            objectName: "clearButton"
            visible: root.search && input.length > 0
            size: 18
            symbol: "xmark"
            symbolSize: 10
            Accessible.name: "Clear search"
            onClicked: {
                input.clear()
                root.textEdited()
                input.forceActiveFocus(Qt.OtherFocusReason)
            }
        }
    }

    Component.onCompleted: if (focusesOnAppear) input.forceActiveFocus(Qt.OtherFocusReason)
}
