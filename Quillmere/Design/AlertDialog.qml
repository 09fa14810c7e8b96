import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// A modal question over the window of `owner`: a title, a message and up to two buttons. The first
// button is the default (Return), the second the cancel (Escape). `answered` gives 1000 for the first
// and 1001 for the second, as the desktop's alerts do; closing the window answers as the cancel button.
// A question whose first answer takes a risk (full access to the computer) sets `returnAnswers` false:
// then Return and Enter answer nothing, the first button answers only to a click (or Space on it),
// and the keyboard starts on the second button.
SheetWindow {
    id: sheet

    property string heading
    property string message
    property string firstButton: "OK"
    property string secondButton
    property bool firstIsDestructive: false
    property bool returnAnswers: true

    signal answered(int code)

    function answer(code: int) {
        sheet.open = false
        sheet.answered(code)
    }

    title: heading
    onDismissed: sheet.answered(secondButton !== "" ? 1001 : 1000)
    onOpenChanged: {
        if (sheet.open && !sheet.returnAnswers && sheet.secondButton !== "")
            secondAnswer.forceActiveFocus(Qt.OtherFocusReason)
    }

    Rectangle {
        implicitWidth: 380
        implicitHeight: layout.implicitHeight + 40
        color: ThemeScope.palette.surface

        Keys.onReturnPressed: if (sheet.returnAnswers) sheet.answer(1000)
        Keys.onEnterPressed: if (sheet.returnAnswers) sheet.answer(1000)
        Keys.onEscapePressed: sheet.answer(sheet.secondButton !== "" ? 1001 : 1000)
        focus: true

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
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: sheet.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.ui
                color: ThemeScope.palette.secondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                SecondaryButton {
                    id: secondAnswer
                    visible: sheet.secondButton !== ""
                    text: sheet.secondButton
                    onClicked: sheet.answer(1001)
                }
                PrimaryButton {
                    text: sheet.firstButton
                    destructive: sheet.firstIsDestructive
                    onClicked: sheet.answer(1000)
                }
            }
        }
    }
}
