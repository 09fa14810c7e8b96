pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// A table at its ideal width (each column as wide as its widest cell, cells never wrap); a table wider
// than the column scrolls sideways.
Item {
    id: root

    property list<string> headers
    // Body rows, each exactly as many cells as there are headers.
    property var rows: []
    property real scale: 1
    readonly property ThemePalette colors: ThemeScope.palette
    readonly property alias contentWidth: area.contentWidth
    readonly property alias scrollArea: area

    implicitHeight: area.height

    Flickable {
        id: area
        width: root.width
        height: grid.height + (bar.visible ? bar.height : 0)
        contentWidth: grid.width
        contentHeight: grid.height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.horizontal: ControlScrollBar {
            id: bar
            policy: ScrollBar.AsNeeded
        }

        GridLayout {
            id: grid
            columns: Math.max(1, root.headers.length)
            rowSpacing: 0
            columnSpacing: 0

            Repeater {
                // Header cells, then per row a divider across the grid and its cells.
                model: {
                    const cells = root.headers.map(text => ({ header: true, divider: false, text }));
                    for (const row of root.rows)
                        cells.push({ header: false, divider: true, text: "" },
                                   ...row.map(text => ({ header: false, divider: false, text })));
                    return cells;
                }

                Rectangle {
                    id: cell
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.columnSpan: modelData.divider ? grid.columns : 1
                    implicitWidth: modelData.divider ? 0 : cellText.implicitWidth + 24
                    implicitHeight: modelData.divider ? 1 : cellText.implicitHeight + 24
                    color: modelData.divider ? root.colors.border
                                             : modelData.header ? root.colors.userBubble : "transparent"

                    MarkdownText {
                        id: cellText
                        visible: !cell.modelData.divider
                        x: 12
                        y: 12
                        wrapMode: TextEdit.NoWrap
                        markdown: cell.modelData.text
                        scale: root.scale
                        weight: cell.modelData.header ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }

        Rectangle {
            width: grid.width
            height: grid.height
            radius: 10
            color: "transparent"
            border.color: root.colors.border
            border.width: 1
        }
    }
}
