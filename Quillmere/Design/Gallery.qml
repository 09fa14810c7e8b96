pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design

// The design system at a glance: the kit's controls in their states, the symbols, the text inputs and
// the decoration, in the window's theme. For people and for screenshots (quillmere --gallery).
Rectangle {
    id: root

    color: ThemeScope.palette.surface
    implicitWidth: 960
    implicitHeight: 1100

    readonly property var symbols: [
        "arrow.clockwise", "arrow.down", "arrow.right.circle", "arrow.up", "bubble.left", "calendar",
        "checkmark", "checkmark.circle", "checkmark.circle.fill", "chevron.down", "chevron.left",
        "chevron.up.chevron.down", "clock", "desktopcomputer", "doc", "doc.on.doc", "doc.text", "ellipsis",
        "exclamationmark.circle", "externaldrive", "folder", "gearshape", "info.circle", "keyboard",
        "ladybug", "lock", "magnifyingglass", "paintpalette", "paperclip", "pencil", "person.crop.circle",
        "person.crop.square", "play", "plus", "rectangle.portrait.and.arrow.right", "sidebar.left",
        "square.and.pencil", "stop.circle", "stop.fill", "trash", "xmark"
    ]

    component Heading: Text {
        font: Typography.weighted(Typography.caption, Font.Medium)
        color: ThemeScope.palette.secondary
        textFormat: Text.PlainText
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: root.width - 48
            spacing: 14

            Text {
                text: "Quillmere design system"
                font: Typography.emptyHeading
                color: ThemeScope.palette.ink
            }

            Heading { text: "Buttons" }
            RowLayout {
                spacing: 10
                PrimaryButton { text: "Primary" }
                SecondaryButton { text: "Secondary" }
                Button { text: "Default" }
                GhostButton { text: "Ghost"; symbol: "folder" }
                GhostButton { text: "Selected"; selected: true }
                IconButton { symbol: "paperclip"; Accessible.name: "Attach" }
                IconButton { symbol: "xmark"; circular: true; Accessible.name: "Close" }
                PrimaryButton { symbol: "arrow.up"; symbolWeight: Font.DemiBold; symbolSize: 14; circular: true; size: 28; Accessible.name: "Send" }
                SecondaryButton { text: "Delete"; destructive: true }
            }
            RowLayout {
                spacing: 10
                PrimaryButton { text: "Large primary"; large: true }
                SecondaryButton { text: "Disabled"; enabled: false }
                PrimaryButton { text: "Disabled"; enabled: false }
                DropdownButton { title: "Project"; symbol: "folder" }
                DropdownButton { title: "Ghost dropdown"; ghost: true }
            }

            Heading { text: "Switches and pills" }
            RowLayout {
                spacing: 16
                ControlSwitch { text: "Show aurora"; checked: true; Layout.preferredWidth: 220 }
                ControlSwitch { text: "Off"; Layout.preferredWidth: 160 }
                ControlSwitch { compact: true; checked: true }
                ControlSwitch { text: "Disabled"; enabled: false; Layout.preferredWidth: 160 }
            }
            PillSegments {
                title: "Filter"
                Layout.preferredWidth: 360
                selection: "all"
                options: [
                    { value: "all", title: "All" },
                    { value: "active", title: "Active" },
                    { value: "paused", title: "Paused", enabled: false },
                    { value: "failed", title: "Failed" }
                ]
            }

            Heading { text: "Menus" }
            RowLayout {
                spacing: 10
                ControlMenu {
                    menuTitle: "Local access"
                    title: "Read-only workspace"
                    symbol: "desktopcomputer"
                    items: [
                        { itemId: "off", title: "Off", section: "Access" },
                        { itemId: "ask", title: "Ask every time", section: "Access" },
                        { itemId: "read", title: "Read-only workspace", subtitle: "Reads files in the chosen folder", selected: true, section: "Access" },
                        { itemId: "full", title: "Full access", enabled: false, section: "Access" },
                        { itemId: "forget", title: "Forget workspace", destructive: true }
                    ]
                }
            }

            Heading { text: "Text inputs" }
            RowLayout {
                spacing: 12
                ControlTextField { title: "Name"; Layout.preferredWidth: 220 }
                ControlTextField { title: "Name"; text: "Research agent"; Layout.preferredWidth: 220 }
                ControlSearchField { title: "Search tasks"; text: "daily"; Layout.preferredWidth: 220 }
                ControlTextField { title: "Disabled"; enabled: false; Layout.preferredWidth: 160 }
            }
            RowLayout {
                spacing: 12
                ControlTextEditor { title: "Instructions"; Layout.preferredWidth: 400 }
                FieldSurface {
                    id: composerFrame
                    Layout.preferredWidth: 400
                    implicitHeight: composer.measuredHeight
                    focused: composer.textArea.activeFocus
                    Composer {
                        id: composer
                        anchors.fill: parent
                    }
                }
            }

            Heading { text: "Symbols" }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: root.symbols
                    delegate: Row {
                        id: symbolEntry
                        required property string modelData
                        spacing: 4
                        width: 170
                        ControlSymbol { name: symbolEntry.modelData }
                        Text {
                            text: symbolEntry.modelData
                            font: Typography.caption
                            color: ThemeScope.palette.secondary
                            elide: Text.ElideRight
                            width: 140
                        }
                    }
                }
            }

            Heading { text: "Mark, aurora and empty state" }
            RowLayout {
                spacing: 24
                Item {
                    Layout.preferredWidth: 200
                    Layout.preferredHeight: 200
                    GlowingQuillmereMark { anchors.centerIn: parent }
                }
                Rectangle {
                    Layout.preferredWidth: 480
                    Layout.preferredHeight: 300
                    color: ThemeScope.palette.surface
                    border.color: ThemeScope.palette.border
                    radius: 10
                    clip: true
                    CollectionEmptyState {
                        anchors.fill: parent
                        actionTitle: "New project"
                    }
                }
            }
        }
    }
}
