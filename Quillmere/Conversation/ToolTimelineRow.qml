pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design

// One row of the tool views, a disclosure collapsed at first: its title opens and closes it; open, its
// texts one under another in the small monospaced font, selectable. Whether it is open belongs to the
// row alone.
Column {
    id: root

    property string title
    // The texts shown when open, already cleaned for display.
    property var texts: []
    property bool expanded: false
    readonly property ThemePalette colors: ThemeScope.palette

    spacing: 4

    GhostButton {
        id: toggle
        objectName: "toolRowToggle"
        width: Math.min(implicitWidth, root.width)
        size: 24
        horizontalInset: 6
        symbol: root.expanded ? "chevron.down" : "chevron.right"
        symbolSize: 10
        text: root.title
        font: Typography.caption
        ControlAccessibility.expandable: true
        ControlAccessibility.expanded: root.expanded
        onClicked: root.expanded = !root.expanded
    }

    Repeater {
        model: root.expanded ? root.texts.length : 0
        TextEdit {
            required property int index
            readonly property string shown: root.texts[index] ?? ""
            objectName: "toolRowText"
            x: 6
            width: root.width - x
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: shown
            color: root.colors.secondary
            font: Typography.monospacedSized(12)
            selectionColor: root.colors.selectedRow
            Accessible.role: Accessible.StaticText
            Accessible.name: shown
        }
    }
}
