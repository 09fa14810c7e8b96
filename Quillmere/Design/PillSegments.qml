pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design

// A row of capsule pills on a rounded track, one per option (ControlOption records: value, title,
// enabled), exactly one selected. Click a pill, or move with Left and Right, which wrap around and skip
// disabled options; the keys are always consumed while the focus is inside. `selection` belongs to the
// caller: follow `chosen` to store the user's choice.
Rectangle {
    id: root

    property string title
    property var selection
    property var options: []

    signal chosen(var value)

    readonly property ThemePalette colors: ThemeScope.palette
    // Every pill is as wide as the widest, so they share the row equally.
    property real widestPill: 0

    implicitWidth: repeater.count * widestPill + Math.max(0, repeater.count - 1) * row.spacing + 8
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: colors.userBubble

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    PillSegmentsModel {
        id: pills
        options: root.options
        selection: root.selection
        onChosen: (value) => {
            root.selection = value
            root.chosen(value)
        }
    }

    function focusPill(index: int) {
        const pill = repeater.itemAt(index)
        if (pill)
            pill.forceActiveFocus(Qt.TabFocusReason)
    }

    // A plain row with computed widths: a layout rounds each share to whole pixels, so pills would
    // differ by one.
    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Repeater {
            id: repeater
            model: root.options
            delegate: GhostButton {
                id: pill
                required property int index
                required property var modelData

                readonly property bool isSelected: root.selection === pills.valueAt(index)

                width: (row.width - Math.max(0, repeater.count - 1) * row.spacing) / Math.max(1, repeater.count)
                onImplicitWidthChanged: root.widestPill = Math.max(root.widestPill, implicitWidth)
                Component.onCompleted: root.widestPill = Math.max(root.widestPill, implicitWidth)
                circular: true
                selected: isSelected
                hoverFill: true
                size: 30
                horizontalInset: 12
                enabled: pills.isEnabled(index)
                text: pills.titleAt(index)
                Accessible.role: Accessible.RadioButton
                ControlAccessibility.role: ControlAccessibility.RadioButton
                ControlAccessibility.title: qsTr("%1: %2").arg(root.title).arg(text)
                ControlAccessibility.checked: isSelected
                ControlAccessibility.selected: isSelected

                onClicked: pills.choose(index)
                onActiveFocusChanged: {
                    if (activeFocus)
                        pills.focusedIndex = index
                    else if (pills.focusedIndex === index)
                        pills.focusedIndex = -1
                }
                Keys.onLeftPressed: (event) => {
                    root.focusPill(pills.move(-1))
                    event.accepted = true
                }
                Keys.onRightPressed: (event) => {
                    root.focusPill(pills.move(1))
                    event.accepted = true
                }
            }
        }
    }
}
