import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillmere.Design

// The kit's single-line field on a FieldSurface, 30 points high: the title is the prompt and the
// accessible name. The search variant adds a magnifying glass and, while there is text, a clear button,
// which exists only then (screen readers find no hidden one).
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
    focused: input.activeFocus || (clearButton.item !== null && (clearButton.item as Item).activeFocus)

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
            // The prompt is drawn below, not as the field's placeholder: Qt Quick would also make a
            // placeholder the field's accessible description, which only repeats its name.
            selectByMouse: true
            Accessible.role: Accessible.EditableText
            Accessible.name: root.title
            // Through the bridge screen readers also learn when the field is disabled.
            ControlAccessibility.role: ControlAccessibility.EditableText
            ControlAccessibility.title: root.title
            onTextEdited: root.textEdited()
            onAccepted: root.accepted()

            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.length === 0 && input.preeditText === ""
                text: root.title
                textFormat: Text.PlainText
                font: input.font
                color: root.colors.secondary
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        Loader {
            id: clearButton
            active: root.search && input.length > 0
            visible: active
            sourceComponent: IconButton {
                objectName: "clearButton"
                size: 18
                symbol: "xmark"
                symbolSize: 10
                Accessible.name: qsTr("Clear search")
            }
        }
    }
    // The clear button's press, heard here, where the field's ids are.
    Connections {
        target: clearButton.item as IconButton
        function onClicked() {
            input.clear()
            root.textEdited()
            input.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    Component.onCompleted: if (focusesOnAppear) input.forceActiveFocus(Qt.OtherFocusReason)
}
