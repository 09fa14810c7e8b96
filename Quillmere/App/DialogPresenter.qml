pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// Shows the application's prompts (the model's DialogService) one at a time, as a modal sheet over
// the window of `owner`: the question, its detail and one button per answer. Return answers with the
// default button and Escape with the cancel button, where the prompt has them; closing the sheet
// answers as the cancel button. Every asker waits for its answer, so each prompt must reach a view.
SheetWindow {
    id: sheet

    // The DialogService (Quillmere.App's ApplicationModel.dialogs).
    required property var service
    readonly property var request: sheet.service ? sheet.service.current : null

    objectName: "dialogPresenter"
    title: sheet.request ? sheet.request.message : ""
    open: sheet.request !== null
    // The window manager's close: the cancel answer, else the default one; a prompt with neither is
    // shown again, as it still waits.
    onDismissed: {
        const request = sheet.request
        if (request && !request.chooseCancel() && !request.chooseDefault())
            reopen.restart()
    }

    Timer {
        id: reopen
        interval: 0
        onTriggered: sheet.open = Qt.binding(() => sheet.request !== null)
    }

    Rectangle {
        implicitWidth: 400
        implicitHeight: layout.implicitHeight + 40
        color: ThemeScope.palette.surface
        focus: true

        Keys.onReturnPressed: if (sheet.request) sheet.request.chooseDefault()
        Keys.onEnterPressed: if (sheet.request) sheet.request.chooseDefault()
        Keys.onEscapePressed: if (sheet.request) sheet.request.chooseCancel()

        ColumnLayout {
            id: layout
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: sheet.request ? sheet.request.message : ""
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
                text: sheet.request ? sheet.request.informativeText : ""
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
                    model: sheet.request ? sheet.request.buttonTitles : []
                    delegate: Row {
                        id: answer
                        required property int index
                        required property string modelData
                        readonly property bool isDefault: sheet.request !== null && answer.index === sheet.request.defaultIndex
                        PrimaryButton {
                            objectName: "dialogAnswer"
                            visible: answer.isDefault
                            text: answer.modelData
                            onClicked: sheet.request.choose(answer.index)
                        }
                        SecondaryButton {
                            objectName: "dialogAnswer"
                            visible: !answer.isDefault
                            text: answer.modelData
                            onClicked: sheet.request.choose(answer.index)
                        }
                    }
                }
            }
        }
    }
}
