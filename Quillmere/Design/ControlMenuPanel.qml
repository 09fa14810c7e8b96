pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design

// The content of a menu's popover: a scrolling list of rows with optional section headers, 280 points
// wide and min(natural height, the model's maximum height) high, on the popover card; a scroll bar
// shows while the rows do not all fit. The keyboard drives it through a
// PopoverKeyboardCapture, so Up, Down, Return and Escape work whatever inside holds the focus.
ControlPopoverSurface {
    id: root

    required property ControlMenuModel model
    property string title

    signal closeRequested()

    Accessible.role: Accessible.PopupMenu
    Accessible.name: title

    Component.onCompleted: model.open()

    Connections {
        target: root.model
        function onFocusedRowChanged() {
            const row = root.model.focusedRow
            if (row < 0)
                return
            list.positionViewAtIndex(row, ListView.Contain)
            const item = list.itemAtIndex(row)
            // The row is an inline delegate reading this file's ids, a type the linter cannot name.
            if (item)
                item.focusRow() // qmllint disable type
        }
        function onHighlightedChanged() {
            if (root.model.highlightedRow >= 0)
                list.positionViewAtIndex(root.model.highlightedRow, ListView.Contain)
        }
    }

    PopoverKeyboardCapture {
        onMove: (step) => root.model.move(step)
        onCommit: root.model.commit()
        onCancel: root.closeRequested()
    }

    ListView {
        id: list
        objectName: "menuList"
        width: root.model.panelWidth
        height: root.model.panelHeight
        implicitWidth: width
        implicitHeight: height
        clip: true
        model: root.model
        spacing: 4
        topMargin: 6
        bottomMargin: 6
        leftMargin: 6
        rightMargin: 6
        boundsBehavior: contentHeight + 12 > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        keyNavigationEnabled: false
        focus: true
        ScrollBar.vertical: ControlScrollBar {
            policy: list.contentHeight + list.topMargin + list.bottomMargin > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        delegate: Column {
            id: entry
            required property int index
            required property string itemId
            required property string title
            required property string subtitle
            required property string shortcut
            required property string symbol
            required property bool selected
            required property bool destructive
            required property bool rowEnabled
            required property string section
            required property bool startsSection
            required property bool highlighted

            width: root.model.panelWidth - 12
            spacing: 4

            function focusRow() {
                row.forceActiveFocus(Qt.TabFocusReason)
            }

            Text {
                visible: entry.startsSection
                width: parent.width
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                height: 24
                text: entry.section
                textFormat: Text.PlainText
                font: Typography.weighted(Typography.caption, Font.Medium)
                color: ThemeScope.palette.secondary
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: entry.section
            }

            GhostButton {
                id: row
                objectName: "row-" + entry.itemId
                width: parent.width
                circular: false
                selected: entry.highlighted
                hoverFill: true
                size: 30
                horizontalInset: 0
                destructive: entry.destructive
                enabled: entry.rowEnabled
                text: entry.title
                ControlAccessibility.role: ControlAccessibility.MenuItem
                ControlAccessibility.title: entry.title
                ControlAccessibility.value: entry.selected ? qsTr("Selected") : entry.subtitle !== "" ? entry.subtitle : entry.shortcut
                ControlAccessibility.selected: entry.selected

                onClicked: root.model.choose(entry.index)
                onHoveredChanged: if (hovered) root.model.hover(entry.index)
                onActiveFocusChanged: if (activeFocus) root.model.focusMoved(entry.index)

                contentItem: RowLayout {
                    spacing: 8
                    ControlSymbol {
                        visible: entry.symbol !== ""
                        name: entry.symbol
                        size: 13
                        color: row.foreground
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: entry.title
                            textFormat: Text.PlainText
                            font: row.font
                            color: row.foreground
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            lineHeightMode: Text.FixedHeight
                            lineHeight: 17
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.subtitle !== ""
                            text: entry.subtitle
                            textFormat: Text.PlainText
                            font: Typography.caption
                            color: ThemeScope.palette.secondary
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            lineHeightMode: Text.FixedHeight
                            lineHeight: 15
                        }
                    }
                    // The shortcut, at the end of the title's line.
                    Text {
                        objectName: "shortcut"
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        visible: entry.shortcut !== ""
                        text: entry.shortcut
                        textFormat: Text.PlainText
                        font: Typography.caption
                        color: ThemeScope.palette.secondary
                        horizontalAlignment: Text.AlignRight
                        Accessible.ignored: true
                    }
                    ControlSymbol {
                        Layout.leftMargin: 4
                        name: "checkmark"
                        size: 13
                        color: ThemeScope.palette.brand
                        opacity: entry.selected ? 1 : 0
                    }
                }
                leftPadding: 12
                rightPadding: 12
            }
        }
    }
}
