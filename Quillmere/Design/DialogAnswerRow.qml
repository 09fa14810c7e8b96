pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The answers of a question: one button each, in the order given, and the keys that choose them.
//
// `answers` are DialogAnswer values (made with DialogAnswers.make, or a DialogRequest's). Their roles
// decide the look and the keys, by DialogAnswers' rules: an accepting answer is the filled button, a
// destructive one draws its title in the brand colour, the others are plain. Each time the question
// opens, the keyboard starts on the default answer with its focus ring showing, or on none when the
// question has no default. Return and Enter press the answer the keyboard is on (untouched, the
// default), unless that answer takes only its button; Tab, Shift+Tab and the Left and Right keys move
// between the answers, Space and a click press one, Escape chooses the cancel answer. `chosen` gives
// the index of the answer chosen.
RowLayout {
    id: row

    property var answers: []
    // The question is showing.
    property bool open: false
    // The first answer at the leading end and the others at the trailing end, as a sheet lays them
    // out; otherwise the answers sit together (placed by the row's container).
    property bool spread: false
    readonly property int defaultIndex: DialogAnswers.defaultIndex(row.answers)
    readonly property int cancelIndex: DialogAnswers.cancelIndex(row.answers)

    signal chosen(int index)

    // The button of the answer at `index`, or null: its slot's one child item. Read dynamically: this
    // version's compiled code fails its type check on a slot's children.
    function buttonAt(index) {
        const slot = answerSlots.itemAt(index)
        return slot ? slot.children[0] : null
    }

    // Puts the keyboard on the default answer; with no default, on the row, where Return presses
    // nothing and Tab reaches the answers.
    function placeKeyboard() {
        if (!row.open)
            return
        const button = row.buttonAt(row.defaultIndex)
        if (button)
            button.forceActiveFocus(Qt.OtherFocusReason)
        else
            row.forceActiveFocus(Qt.OtherFocusReason)
    }

    spacing: 8
    onOpenChanged: row.placeKeyboard()
    Keys.onEscapePressed: {
        if (row.cancelIndex >= 0)
            row.chosen(row.cancelIndex)
    }

    component AnswerSlot: Item {
        id: slot

        required property int index
        // A dialogAnswer, read dynamically: compiled, a read of its role fails its type check.
        required property var modelData

        // Moves the keyboard `step` answers on, no further than the first and the last.
        function moveBy(step: int) {
            const next = row.buttonAt(slot.index + step)
            if (next)
                next.forceActiveFocus(step < 0 ? Qt.BacktabFocusReason : Qt.TabFocusReason)
        }

        function pressByReturn() {
            if (slot.modelData.pressedByReturn)
                row.chosen(slot.index)
        }

        Layout.fillWidth: row.spread && slot.index === 0
        implicitWidth: answer.implicitWidth
        implicitHeight: answer.implicitHeight

        ControlButton {
            id: answer
            objectName: "dialogAnswer"
            anchors.left: parent.left
            kind: slot.modelData.role === DialogRole.Accept ? ControlButton.Primary : ControlButton.Secondary
            destructive: slot.modelData.role === DialogRole.Destructive
            text: slot.modelData.title
            // The ring shows wherever the keyboard is, however it came: that is the answer Return and
            // Space press.
            focusRingShown: answer.activeFocus
            onClicked: row.chosen(slot.index)
            Keys.onReturnPressed: slot.pressByReturn()
            Keys.onEnterPressed: slot.pressByReturn()
            Keys.onLeftPressed: slot.moveBy(-1)
            Keys.onRightPressed: slot.moveBy(1)
        }
    }

    Repeater {
        id: answerSlots
        model: row.answers
        delegate: AnswerSlot {}
        onItemAdded: row.placeKeyboard()
    }
}
