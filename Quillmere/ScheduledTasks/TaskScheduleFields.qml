import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.ScheduledTasks

// When a task runs: the cadence and the fields that cadence uses (the minute past the hour, a time of
// day, a weekday, or a cron expression). Hidden fields keep their values; the schedule's message shows
// under the cron field for a custom cadence and under the cadence menu otherwise.
ColumnLayout {
    id: root

    required property TaskEditorController editor
    property string timePattern
    property string timeLocale

    readonly property bool custom: root.editor.cadence === 4
    readonly property bool timed: root.editor.cadence === 1 || root.editor.cadence === 2 || root.editor.cadence === 3

    spacing: 28

    EditorPicker {
        objectName: "cadencePicker"
        title: qsTr("Schedule")
        info: qsTr("Tasks run only while Quillmere is open, including with windows closed. Missed runs catch up once on launch or wake. Time zone: %1.").arg(root.editor.timeZone)
        error: root.custom ? "" : root.editor.scheduleError
        selection: root.editor.cadence
        options: root.editor.cadenceOptions
        onActivated: (value) => root.editor.cadence = value
    }

    EditorField {
        visible: root.editor.cadence === 0
        title: qsTr("Minute past the hour")
        // The kit's field with a minus and a plus at its ends; Up and Down step it too.
        T.SpinBox {
            id: stepper
            objectName: "minuteStepper"
            from: 0
            to: 59
            value: root.editor.minute
            implicitWidth: 120
            implicitHeight: 30
            leftPadding: 30
            rightPadding: 30
            font: Typography.ui
            Accessible.name: qsTr("Minute past the hour")
            onValueModified: root.editor.minute = value

            background: FieldSurface {
                focused: stepper.activeFocus
            }
            contentItem: Text {
                text: stepper.displayText
                textFormat: Text.PlainText
                font: stepper.font
                color: ThemeScope.palette.ink
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
            down.indicator: Rectangle {
                x: 1
                y: 1
                width: 28
                height: stepper.height - 2
                radius: 9
                color: stepper.down.hovered || stepper.down.pressed ? ThemeScope.palette.selectedRow : "transparent"
                opacity: stepper.value > stepper.from ? 1 : 0.4
                ControlSymbol {
                    anchors.centerIn: parent
                    name: "minus"
                    size: 13
                    color: ThemeScope.palette.ink
                }
            }
            up.indicator: Rectangle {
                x: stepper.width - width - 1
                y: 1
                width: 28
                height: stepper.height - 2
                radius: 9
                color: stepper.up.hovered || stepper.up.pressed ? ThemeScope.palette.selectedRow : "transparent"
                opacity: stepper.value < stepper.to ? 1 : 0.4
                ControlSymbol {
                    anchors.centerIn: parent
                    name: "plus"
                    size: 13
                    color: ThemeScope.palette.ink
                }
            }
        }
    }

    EditorPicker {
        objectName: "dayPicker"
        visible: root.editor.cadence === 3
        title: qsTr("Day")
        selection: root.editor.weekday
        options: root.editor.weekdayOptions
        onActivated: (value) => root.editor.weekday = value
    }

    EditorField {
        visible: root.timed
        title: qsTr("Time")
        info: root.editor.timeZone
        ScheduleTimePicker {
            objectName: "timePicker"
            hour: root.editor.hour
            minute: root.editor.minute
            pattern: root.timePattern
            localeName: root.timeLocale
            onChanged: (hour, minute) => {
                root.editor.hour = hour
                root.editor.minute = minute
            }
        }
    }

    EditorField {
        visible: root.custom
        title: qsTr("Cron expression")
        info: qsTr("Minute \u00B7 Hour \u00B7 Day of month \u00B7 Month \u00B7 Weekday. Uses %1.").arg(root.editor.timeZone)
        error: root.custom ? root.editor.scheduleError : ""
        ControlTextField {
            objectName: "cronField"
            Layout.fillWidth: true
            title: qsTr("0 9 * * *")
            monospaced: true
            text: root.editor.customCron
            onTextEdited: root.editor.customCron = text
        }
    }
}
