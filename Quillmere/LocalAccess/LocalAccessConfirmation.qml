import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The confirmation before a chat gets local access, over the window of `owner`: "Allow Full access?"
// with the executor's risk text, or "Enable local tools?" for the folder modes, each with the billing
// text. Only the confirm answer enables anything; Escape, "Cancel" and closing the window do not.
// Return confirms only the folder modes: full access takes its button (Space or a click), wherever
// the keyboard is, so the question has no default and opens with the keyboard on no answer.
SheetWindow {
    id: sheet

    // The mode asked for ("" when none: the sheet is closed).
    property string mode
    property string fullAccessDisclosure
    property string billingDisclosure
    readonly property bool fullAccess: sheet.mode === "fullAccess"

    signal confirmed()
    signal cancelled()

    open: sheet.mode !== ""
    title: sheet.fullAccess ? qsTr("Allow Full access?") : qsTr("Enable local tools?")
    onDismissed: sheet.cancelled()

    Rectangle {
        id: content
        objectName: "localAccessConfirmation"
        implicitWidth: 500
        implicitHeight: layout.implicitHeight + 48
        color: ThemeScope.palette.surface

        focus: true

        ColumnLayout {
            id: layout
            anchors.fill: parent
            anchors.margins: 24
            spacing: 24

            Text {
                objectName: "confirmationTitle"
                Layout.fillWidth: true
                text: sheet.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.sized(17, Font.DemiBold)
                color: ThemeScope.palette.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "confirmationMessage"
                Layout.fillWidth: true
                text: sheet.fullAccess ? sheet.fullAccessDisclosure
                                       : qsTr("Access is confined to the selected workspace. Ask every time requests approval before each operation. Read-only workspace automatically permits reads, listings and searches. Ask-mode commands are disabled because descendant confinement is unproven.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.body
                color: ThemeScope.palette.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "billingNote"
                Layout.fillWidth: true
                text: sheet.billingDisclosure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.ui
                color: ThemeScope.palette.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            DialogAnswerRow {
                Layout.fillWidth: true
                spread: true
                answers: [DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject),
                          DialogAnswers.make(sheet.fullAccess ? qsTr("Allow Full access for this chat") : qsTr("Enable tools"),
                                             DialogRole.Accept, !sheet.fullAccess)]
                open: sheet.open
                onChosen: (index) => index === 1 ? sheet.confirmed() : sheet.cancelled()
            }
        }
    }
}
