import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.ScheduledTasks

// The selected task in full: name and status, schedule, time zone and next run, the four actions,
// the prompt, what it runs with, whether runs are announced, and its run history.
ScrollView {
    id: root

    required property TaskDetailModel detail
    required property RunHistoryModel history

    signal edit()
    signal remove()

    readonly property ThemePalette colors: ThemeScope.palette

    contentWidth: availableWidth
    ScrollBar.vertical: ControlScrollBar {}

    ColumnLayout {
        width: root.availableWidth
        spacing: 24

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 24
            Layout.bottomMargin: 0
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                TextEdit {
                    objectName: "taskName"
                    Layout.fillWidth: true
                    text: root.detail.name
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Typography.sized(20, Font.DemiBold)
                    color: root.colors.ink
                    activeFocusOnTab: false
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: root.detail.status
                    textFormat: Text.PlainText
                    font: Typography.ui
                    color: root.colors.secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.maximumWidth: implicitWidth
                    Layout.fillWidth: true
                    text: root.detail.schedule
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Typography.ui
                    color: root.colors.secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                InfoTip {
                    objectName: "scheduleInfo"
                    label: qsTr("Schedule")
                    text: qsTr("Tasks run only while Quillmere is open, including with windows closed. Missed runs catch up once on launch or wake.")
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            Text {
                text: root.detail.timeZone
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                visible: root.detail.nextRun !== ""
                text: root.detail.nextRun
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // The four actions: one row when they fit, else a column.
        Flow {
            objectName: "taskActions"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            enabled: root.detail.actionsEnabled

            SecondaryButton {
                objectName: "editButton"
                text: qsTr("Edit")
                onClicked: root.edit()
            }
            SecondaryButton {
                objectName: "runNowButton"
                text: qsTr("Run now")
                symbol: "play"
                enabled: root.detail.runNowEnabled
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Runs the saved prompt and settings.")
                onClicked: root.detail.runNow()
            }
            SecondaryButton {
                objectName: "pauseButton"
                text: root.detail.pauseTitle
                onClicked: root.detail.toggleEnabled()
            }
            SecondaryButton {
                objectName: "deleteButton"
                text: qsTr("Delete")
                destructive: true
                onClicked: root.remove()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8

            Text {
                text: qsTr("Prompt")
                textFormat: Text.PlainText
                font: Typography.weighted(Typography.body, Font.DemiBold)
                color: root.colors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextEdit {
                Layout.fillWidth: true
                text: root.detail.prompt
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
            Text {
                text: root.detail.runner
                textFormat: Text.PlainText
                font: Typography.ui
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                text: root.detail.notifications
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            implicitHeight: 1
            color: root.colors.border
        }

        RunHistory {
            Layout.fillWidth: true
            Layout.margins: 24
            Layout.topMargin: 0
            history: root.history
        }
    }
}
