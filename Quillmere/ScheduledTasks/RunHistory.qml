pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.ScheduledTasks

// A task's previous runs, latest first: one card per run with its outcome, start, the start of its
// result or its failure, and "Open chat" for a run that saved one.
ColumnLayout {
    id: root

    required property RunHistoryModel history

    readonly property ThemePalette colors: ThemeScope.palette

    spacing: 16

    Text {
        text: qsTr("Previous runs")
        textFormat: Text.PlainText
        font: Typography.weighted(Typography.body, Font.DemiBold)
        color: root.colors.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Text {
        visible: root.history.count === 0
        text: qsTr("No runs yet.")
        textFormat: Text.PlainText
        font: Typography.ui
        color: root.colors.secondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        model: root.history

        delegate: Rectangle {
            id: card

            required property string identifier
            required property string status
            required property string icon
            required property string startedAt
            required property string preview
            required property string error
            required property bool hasError
            required property string chatID
            required property bool failed

            Layout.fillWidth: true
            implicitHeight: cardLines.implicitHeight + 32
            radius: 10
            color: root.colors.userBubble
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("%1, %2").arg(card.status).arg(card.startedAt)

            ColumnLayout {
                id: cardLines
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    BusyIndicator {
                        visible: card.icon === "progress"
                        running: visible
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        Accessible.ignored: true
                    }
                    ControlSymbol {
                        visible: card.icon !== "progress"
                        // "progress" is the busy indicator's, not a symbol's.
                        name: visible ? card.icon : ""
                        size: 13
                        color: card.failed ? root.colors.brand : root.colors.secondary
                        Accessible.ignored: true
                    }
                    Text {
                        text: card.status
                        textFormat: Text.PlainText
                        font: Typography.weighted(Typography.ui, Font.Medium)
                        color: root.colors.ink
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: card.startedAt
                        textFormat: Text.PlainText
                        font: Typography.caption
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                // At most three lines; all of it is still selectable and read out.
                TextEdit {
                    objectName: "runPreview"
                    Layout.fillWidth: true
                    Layout.preferredHeight: lineCount > 3 ? implicitHeight * 3 / lineCount : implicitHeight
                    clip: true
                    visible: card.preview !== ""
                    text: card.preview
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Typography.ui
                    color: root.colors.ink
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                TextEdit {
                    Layout.fillWidth: true
                    visible: card.hasError
                    text: card.error
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Typography.ui
                    color: root.colors.ink
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                SecondaryButton {
                    visible: card.chatID !== ""
                    text: qsTr("Open chat")
                    symbol: "bubble.left"
                    onClicked: root.history.openChat(card.chatID)
                }
            }
        }
    }
}
