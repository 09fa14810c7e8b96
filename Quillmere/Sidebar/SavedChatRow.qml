import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design

// One saved chat in the sidebar: its title as a button that opens it, and a small menu ("Rename…",
// "Delete…") that shows while the pointer is over the row or the row holds the keyboard focus. The
// same two commands are in the context menu and are the row's named accessibility actions. The row
// does nothing itself: the sidebar hands it the three actions.
FocusScope {
    id: row

    required property string title
    property bool selected: false
    // The list's one row menu, which opens here for this row.
    property ListMenu menu: null
    // The title button or the menu holds the keyboard focus.
    readonly property bool focused: titleButton.activeFocus || rowMenu.activeFocus
    readonly property bool hovered: hover.hovered
    readonly property ThemePalette colors: ThemeScope.palette

    function menuItems() {
        return [
            { itemId: "rename", title: qsTr("Rename\u2026"), symbol: "pencil", action: () => row.rename() },
            { itemId: "delete", title: qsTr("Delete\u2026"), symbol: "trash", destructive: true, action: () => row.remove() }
        ]
    }

    signal open()
    signal rename()
    signal remove()

    implicitHeight: 30
    implicitWidth: 200
    activeFocusOnTab: false

    HoverHandler {
        id: hover
    }

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        radius: 10
        color: row.selected ? row.colors.selectedRow
               : row.hovered || row.focused ? row.colors.hover : "transparent"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        spacing: 4

        GhostButton {
            id: titleButton
            objectName: "titleButton"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
            size: 30
            hoverFill: false
            horizontalInset: 0
            text: row.title
            Accessible.name: row.title
            // The whole title, however the row cuts it.
            ControlAccessibility.help: row.title
            ToolTip.text: row.title
            ToolTip.visible: hovered && row.title !== ""
            ToolTip.delay: 600
            // The row's two commands, by name, for screen readers; and whether it is the open chat.
            ControlAccessibility.actions: ["Rename", "Delete"]
            ControlAccessibility.selected: row.selected
            ControlAccessibility.onActionTriggered: (name) => {
                if (name === "Rename")
                    row.rename()
                else if (name === "Delete")
                    row.remove()
            }
            onClicked: row.open()
            contentItem: Text {
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                font: Typography.ui
                color: row.colors.ink
            }
            Keys.onMenuPressed: rowMenu.show()
        }
        // The menu button: the list's menu beside it, which gives the focus back to it.
        DropdownButton {
            id: rowMenu
            objectName: "rowMenu"
            readonly property string menuTitle: qsTr("Actions for %1").arg(row.title)
            readonly property bool presented: row.menu !== null && row.menu.owner === rowMenu

            function show() {
                if (row.menu && !presented)
                    row.menu.openBeside(rowMenu, menuTitle, row.menuItems, rowMenu)
            }

            iconOnly: true
            symbol: "ellipsis"
            symbolSize: 13
            hoverFill: false
            horizontalInset: 12
            Accessible.name: menuTitle
            Accessible.role: Accessible.ButtonMenu
            ControlAccessibility.role: ControlAccessibility.PopUpButton
            ControlAccessibility.title: menuTitle
            ControlAccessibility.expanded: presented
            // Invisible but in its place while neither hovered nor focused.
            opacity: row.hovered || row.focused || presented ? 1 : 0
            onClicked: presented ? row.menu.forget() : show()
            onEnabledChanged: if (!enabled && presented) row.menu.forget()
            Keys.onDownPressed: (event) => { show(); event.accepted = true }
            Keys.onUpPressed: (event) => { show(); event.accepted = true }
        }
    }

    // The context menu: the same commands at the pointer.
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: rowMenu.show()
    }
}
