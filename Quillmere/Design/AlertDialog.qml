pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// A modal question over the window of `owner`: a heading, a message and one button per answer.
//
// `buttons` lists the answers in the order shown, each a record { title, isDefault, isCancel,
// isDestructive, isPrimary, code }. Return and Enter choose the default button, Escape the cancel
// button; a question without one of them ignores that key. A destructive answer is never the default:
// where it is marked so, Return and Enter choose the cancel button instead. Closing the window chooses
// the cancel button, else the default one; a question with neither is shown again, as it still waits.
// The keyboard starts on the default button, or with none on the cancel button; Space presses the
// button that has it, and so do Return and Enter once the person has moved it there (Tab, Shift+Tab),
// unless that answer destroys: such an answer takes Space or a click.
// `answered` gives the chosen button's `code`, or its index when it has none, once per opening.
//
// The usual two-answer question needs only `firstButton` and `secondButton`: the first is the primary
// one on the right and answers 1000, the second the cancel button on its left and answers 1001, as the
// desktop's alerts do (a lone first button is the cancel one too). A question whose first answer takes
// a risk (full access to the computer) sets `returnAnswers` false: then the question has no default
// for Return and Enter, and the first button answers only to a click (or Space on it).
SheetWindow {
    id: sheet

    property string heading
    property string message
    property string firstButton: qsTr("OK")
    property string secondButton
    property bool firstIsDestructive: false
    property bool returnAnswers: true
    property var buttons: sheet.secondButton !== ""
        ? [{ title: sheet.secondButton, isCancel: true, code: 1001 },
           { title: sheet.firstButton, isDefault: sheet.returnAnswers, isDestructive: sheet.firstIsDestructive,
             isPrimary: true, code: 1000 }]
        : [{ title: sheet.firstButton, isDefault: sheet.returnAnswers, isCancel: true,
             isDestructive: sheet.firstIsDestructive, isPrimary: true, code: 1000 }]

    readonly property int cancelIndex: sheet.indexWhere("isCancel")
    // Return never confirms a destructive answer: such a button gives way to the cancel button.
    readonly property int defaultIndex: {
        const index = sheet.indexWhere("isDefault")
        return index >= 0 && sheet.buttons[index].isDestructive === true ? sheet.cancelIndex : index
    }
    // The answer whose button the person moved the keyboard to, or -1 while it is where the question
    // put it. The window losing and regaining the keys changes nothing.
    property int personFocus: -1

    signal answered(int code)

    function indexWhere(role: string): int {
        const list = sheet.buttons || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i][role] === true)
                return i
        }
        return -1
    }

    // Chooses the button at `index`; false when there is none.
    function choose(index: int): bool {
        const list = sheet.buttons || []
        if (index < 0 || index >= list.length)
            return false
        const code = list[index].code
        sheet.open = false
        sheet.answered(code !== undefined ? code : index)
        return true
    }

    // Notes how the keyboard reached the answer at `index`.
    function noteFocus(index: int, reason: int) {
        if (reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason || reason === Qt.MouseFocusReason)
            sheet.personFocus = index
        else if (reason === Qt.OtherFocusReason)
            sheet.personFocus = -1
    }

    // Return or Enter on the answer at `index`: that answer where the person moved the keyboard to it
    // and it destroys nothing (a destructive one waits for Space or a click); otherwise the key goes on
    // to the question, which answers it with the default button.
    function pressOn(index: int, event: KeyEvent) {
        if (sheet.personFocus !== index)
            event.accepted = false
        else if (sheet.buttons[index].isDestructive !== true)
            sheet.choose(index)
    }

    title: heading
    onOpenChanged: sheet.personFocus = -1
    onDismissed: {
        if (!sheet.choose(sheet.cancelIndex) && !sheet.choose(sheet.defaultIndex))
            reopen.restart()
    }

    Timer {
        id: reopen
        interval: 0
        onTriggered: sheet.open = true
    }

    Rectangle {
        implicitWidth: 400
        implicitHeight: layout.implicitHeight + 40
        color: ThemeScope.palette.surface
        focus: true

        Keys.onReturnPressed: sheet.choose(sheet.defaultIndex)
        Keys.onEnterPressed: sheet.choose(sheet.defaultIndex)
        Keys.onEscapePressed: sheet.choose(sheet.cancelIndex)

        ColumnLayout {
            id: layout
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: sheet.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.weighted(Typography.body, Font.DemiBold)
                color: ThemeScope.palette.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: sheet.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.ui
                color: ThemeScope.palette.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                Repeater {
                    model: sheet.buttons
                    delegate: Row {
                        id: answer
                        required property int index
                        required property var modelData
                        readonly property bool destructive: answer.modelData.isDestructive === true
                        // The filled button: the one marked primary, else the default unless it destroys.
                        readonly property bool primary: answer.modelData.isPrimary === true
                                                        || (answer.modelData.isDefault === true && !answer.destructive)

                        // One of the two shows; the other is left out of the accessibility tree too.
                        PrimaryButton {
                            id: primaryButton
                            objectName: "dialogAnswer"
                            visible: answer.primary
                            Accessible.ignored: !visible
                            text: answer.modelData.title
                            destructive: answer.destructive
                            onClicked: sheet.choose(answer.index)
                            onActiveFocusChanged: if (activeFocus) sheet.noteFocus(answer.index, focusReason)
                            Keys.onReturnPressed: (event) => sheet.pressOn(answer.index, event)
                            Keys.onEnterPressed: (event) => sheet.pressOn(answer.index, event)
                        }
                        SecondaryButton {
                            id: secondaryButton
                            objectName: "dialogAnswer"
                            visible: !answer.primary
                            Accessible.ignored: !visible
                            text: answer.modelData.title
                            destructive: answer.destructive
                            onClicked: sheet.choose(answer.index)
                            onActiveFocusChanged: if (activeFocus) sheet.noteFocus(answer.index, focusReason)
                            Keys.onReturnPressed: (event) => sheet.pressOn(answer.index, event)
                            Keys.onEnterPressed: (event) => sheet.pressOn(answer.index, event)
                        }
                        // The keyboard starts on the default button, or on the cancel button when there
                        // is no default one.
                        function takeFocus() {
                            const first = sheet.defaultIndex >= 0 ? sheet.defaultIndex : sheet.cancelIndex
                            if (sheet.open && answer.index === first)
                                (answer.primary ? primaryButton : secondaryButton).forceActiveFocus(Qt.OtherFocusReason)
                        }
                        Component.onCompleted: answer.takeFocus()
                        Connections {
                            target: sheet
                            function onOpenChanged() { answer.takeFocus() }
                        }
                    }
                }
            }
        }
    }
}
