import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// One task of the scheduled-task list: its name and status word, its schedule in words, its next run
// and how its latest run ended, as one ghost button that selects it. Screen readers read the row as
// one element with all its lines.
GhostButton {
    id: row

    required property string name
    required property string status
    required property string schedule
    required property string nextRun
    required property string lastRun
    required property bool isSelected
    required property string accessibleName

    readonly property ThemePalette colors: ThemeScope.palette

    objectName: "taskRow"
    size: 30
    hoverFill: true
    horizontalInset: 0
    selected: row.isSelected
    Accessible.name: row.accessibleName
    Accessible.selected: row.isSelected
    Accessible.selectable: true
    ControlAccessibility.title: row.accessibleName
    implicitHeight: lines.implicitHeight + 16

    contentItem: Item {
        implicitWidth: lines.implicitWidth + 16
        implicitHeight: lines.implicitHeight + 16

        ColumnLayout {
            id: lines
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: 30
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Typography.weighted(Typography.ui, Font.Medium)
                    color: row.colors.ink
                    Accessible.ignored: true
                }
                Text {
                    text: row.status
                    textFormat: Text.PlainText
                    font: Typography.caption
                    color: row.colors.secondary
                    Accessible.ignored: true
                }
            }
            Text {
                Layout.fillWidth: true
                text: row.schedule
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Typography.ui
                color: row.colors.secondary
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                visible: row.nextRun !== ""
                text: row.nextRun
                textFormat: Text.PlainText
                font: Typography.caption
                color: row.colors.secondary
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: row.lastRun
                textFormat: Text.PlainText
                font: Typography.caption
                color: row.colors.secondary
                Accessible.ignored: true
            }
        }
    }
}
