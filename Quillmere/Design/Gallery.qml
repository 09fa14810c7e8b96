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
                text: qsTr("Quillmere design system")
                font: Typography.emptyHeading
                color: ThemeScope.palette.ink
            }

            Heading { text: qsTr("Buttons") }
            RowLayout {
                spacing: 10
                PrimaryButton { text: qsTr("Primary") }
                SecondaryButton { text: qsTr("Secondary") }
                Button { text: qsTr("Default") }
                GhostButton { text: qsTr("Ghost"); symbol: "folder" }
                GhostButton { text: qsTr("Selected"); selected: true }
                IconButton { symbol: "paperclip"; Accessible.name: qsTr("Attach") }
                IconButton { symbol: "xmark"; circular: true; Accessible.name: qsTr("Close") }
                PrimaryButton { symbol: "arrow.up"; symbolWeight: Font.DemiBold; symbolSize: 14; circular: true; size: 28; Accessible.name: qsTr("Send") }
                SecondaryButton { text: qsTr("Delete"); destructive: true }
            }
            RowLayout {
                spacing: 10
                PrimaryButton { text: qsTr("Large primary"); large: true }
                SecondaryButton { text: qsTr("Disabled"); enabled: false }
                PrimaryButton { text: qsTr("Disabled"); enabled: false }
                DropdownButton { title: qsTr("Project"); symbol: "folder" }
                DropdownButton { title: qsTr("Ghost dropdown"); ghost: true }
            }

            Heading { text: qsTr("Switches and pills") }
            RowLayout {
                spacing: 16
                ControlSwitch { text: qsTr("Show aurora"); checked: true; Layout.preferredWidth: 220 }
                ControlSwitch { text: qsTr("Off"); Layout.preferredWidth: 160 }
                ControlSwitch { compact: true; checked: true }
                ControlSwitch { text: qsTr("Disabled"); enabled: false; Layout.preferredWidth: 160 }
            }
            PillSegments {
                title: qsTr("Filter")
                Layout.preferredWidth: 360
                selection: "all"
                options: [
                    { value: "all", title: qsTr("All") },
                    { value: "active", title: qsTr("Active") },
                    { value: "paused", title: qsTr("Paused"), enabled: false },
                    { value: "failed", title: qsTr("Failed") }
                ]
            }

            Heading { text: qsTr("Menus") }
            RowLayout {
                spacing: 10
                ControlMenu {
                    menuTitle: qsTr("Local access")
                    title: qsTr("Read-only workspace")
                    symbol: "desktopcomputer"
                    items: [
                        { itemId: "off", title: qsTr("Off"), section: qsTr("Access") },
                        { itemId: "ask", title: qsTr("Ask every time"), section: qsTr("Access") },
                        { itemId: "read", title: qsTr("Read-only workspace"), subtitle: qsTr("Reads files in the chosen folder"), selected: true, section: qsTr("Access") },
                        { itemId: "full", title: qsTr("Full access"), enabled: false, section: qsTr("Access") },
                        { itemId: "forget", title: qsTr("Forget workspace"), destructive: true }
                    ]
                }
            }

            Heading { text: qsTr("Text inputs") }
            RowLayout {
                spacing: 12
                ControlTextField { title: qsTr("Name"); Layout.preferredWidth: 220 }
                ControlTextField { title: qsTr("Name"); text: qsTr("Research agent"); Layout.preferredWidth: 220 }
                ControlSearchField { title: qsTr("Search tasks"); text: qsTr("daily"); Layout.preferredWidth: 220 }
                ControlTextField { title: qsTr("Disabled"); enabled: false; Layout.preferredWidth: 160 }
            }
            RowLayout {
                spacing: 12
                ControlTextEditor { title: qsTr("Instructions"); Layout.preferredWidth: 400 }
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

            Heading { text: qsTr("Symbols") }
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

            Heading { text: qsTr("Mark, aurora and empty state") }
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
                        actionTitle: qsTr("New project")
                    }
                }
            }
        }
    }
}
