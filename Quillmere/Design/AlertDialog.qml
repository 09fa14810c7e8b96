import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// A modal question over the window of `owner`: a heading, a message and one button per answer.
//
// `answers` are DialogAnswer values in the order shown, each made with DialogAnswers.make (a question of
// the DialogService comes through DialogPresenter); their roles decide the keys and the look
// (DialogAnswerRow). `answered` gives the chosen answer's index and role, once per opening. Closing the
// window chooses the cancel answer, else the default one; a question with neither is shown again, as
// it still waits.
SheetWindow {
    id: sheet

    property string heading
    property string message
    property var answers: []

    signal answered(int index, int role)

    // Chooses the answer at `index`; false when there is none.
    function choose(index: int): bool {
        if (index < 0 || index >= sheet.answers.length)
            return false
        sheet.open = false
        sheet.answered(index, sheet.answers[index].role)
        return true
    }

    title: heading
    onDismissed: {
        if (!sheet.choose(answerRow.cancelIndex) && !sheet.choose(answerRow.defaultIndex))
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
            DialogAnswerRow {
                id: answerRow
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                answers: sheet.answers
                open: sheet.open
                onChosen: (index) => sheet.choose(index)
            }
        }
    }
}
