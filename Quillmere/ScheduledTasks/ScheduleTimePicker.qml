import QtQuick
import Quillmere.Design
import Quillmere.ScheduledTasks

// The time of day as the locale writes it: hour and minute menus and, on a 12-hour clock, the day
// period before or after them. The time stays in 24-hour form; every choice goes out through
// `changed`, and the picker shows whatever `hour` and `minute` it is given.
Row {
    id: root

    property int hour
    property int minute
    // A time pattern in CLDR letters ("h:mm a") and a locale name, for tests; empty is the user's.
    property string pattern
    property string localeName
    readonly property ScheduleTimeFormat format: ScheduleTimeFormat {
        pattern: root.pattern
        localeName: root.localeName
    }

    signal changed(int hour, int minute)

    spacing: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Time")

    function titleOf(options: var, value: int): string {
        const entry = options.find(option => option.value === value)
        return entry ? entry.title : ""
    }
    function itemsOf(options: var, current: int, choose: var): var {
        return options.map(option => ({
            itemId: String(option.value),
            title: option.title,
            selected: option.value === current,
            action: () => choose(option.value)
        }))
    }
    function choosePeriod(value: int) {
        root.changed(root.format.hourAfterPeriodChoice(root.hour, value), root.minute)
    }

    ControlMenu {
        objectName: "periodFirst"
        visible: root.format.twelveHour && root.format.periodFirst
        menuTitle: qsTr("AM/PM")
        title: root.titleOf(root.format.periodOptions, root.format.periodSelection(root.hour))
        items: root.itemsOf(root.format.periodOptions, root.format.periodSelection(root.hour), root.choosePeriod)
    }
    ControlMenu {
        objectName: "hourMenu"
        menuTitle: qsTr("Hour")
        title: root.titleOf(root.format.hourOptions, root.format.hourSelection(root.hour))
        items: root.itemsOf(root.format.hourOptions, root.format.hourSelection(root.hour),
                            value => root.changed(root.format.hourAfterHourChoice(root.hour, value), root.minute))
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr(":")
        font: Typography.ui
        color: ThemeScope.palette.ink
        Accessible.ignored: true
    }
    ControlMenu {
        objectName: "minuteMenu"
        menuTitle: qsTr("Minute")
        title: root.titleOf(root.format.minuteOptions, root.minute)
        items: root.itemsOf(root.format.minuteOptions, root.minute, value => root.changed(root.hour, value))
    }
    ControlMenu {
        objectName: "periodLast"
        visible: root.format.twelveHour && !root.format.periodFirst
        menuTitle: qsTr("AM/PM")
        title: root.titleOf(root.format.periodOptions, root.format.periodSelection(root.hour))
        items: root.itemsOf(root.format.periodOptions, root.format.periodSelection(root.hour), root.choosePeriod)
    }
}
