import QtQuick
import QtQuick.Layouts
import Quillmere.App
import Quillmere.Conversation
import Quillmere.Design
import Quillmere.Sidebar

// The main window's content while signed in: the sidebar column (while the sidebar is shown) beside
// the detail column of header, error banner and the section the navigation chooses.
FocusScope {
    id: root

    // The application model.
    required property ApplicationModel model
    // The root view whose content this is: whether the sidebar is offered and shown.
    required property RootView view
    // The window's Tab order, given the sidebar's list and the panes.
    required property TabChain tabChain
    // The application's error banner, shown across the detail column.
    required property ErrorBanner banner

    readonly property ThemePalette colors: ThemeScope.palette
    // How far the sidebar is out: it slides in and out in 0.15 s, at once under reduced motion.
    property real reveal: root.view.sidebarShown ? 1 : 0

    focus: true
    Behavior on reveal {
        enabled: !SystemAppearance.reduceMotion
        NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
    }

    Sidebar {
        id: sidebar
        x: -(1 - root.reveal) * (width + divider.width)
        height: root.height
        width: SidebarWidth.shown(root.model.preferences.sidebarWidth, root.width)
        visible: root.reveal > 0
        host: root.model.sidebar
        accessories: [
            ApplicationMenuButton {
                model: root.model
            }
        ]
        onSettingsRequested: root.model.navigation.settingsPresented = true
        onBugReportRequested: root.model.navigation.bugReportPresented = true
        Component.onCompleted: {
            root.tabChain.groups = [sidebar.list]
            root.tabChain.panes = [sidebar, chatHeader, section]
        }
    }

    // The divider: dragging it sets the saved width, which the column then shows.
    Rectangle {
        id: divider
        objectName: "sidebarDivider"
        visible: root.reveal > 0
        x: sidebar.x + sidebar.width
        width: SidebarWidth.dividerThickness
        height: root.height
        color: root.colors.border
        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: -3
            anchors.rightMargin: -3
            cursorShape: Qt.SplitHCursor
            onPositionChanged: (mouse) => {
                if (!pressed)
                    return
                const proposed = mapToItem(root, mouse.x, 0).x
                const width = SidebarWidth.saved(SidebarWidth.dragged(proposed, root.width))
                if (width >= 0)
                    root.model.preferences.sidebarWidth = width
            }
        }
    }

    // The detail column. It shows the window's own colour rather than filling itself with the
    // same: a software renderer paints every frame of the empty chat's aurora in full, and a
    // window-sized fill was half of what it painted besides the aurora.
    Item {
        id: detail
        x: divider.visible ? divider.x + divider.width : 0
        width: root.width - x
        height: root.height

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // The header: the section's title and action, and the sidebar's toggle.
            ChatHeader {
                id: chatHeader
                objectName: "chatHeader"
                Layout.fillWidth: true
                host: root.model.chatScreen
                sidebarAvailable: root.view.sidebarAvailable
                accessories: [
                    ApplicationMenuButton {
                        objectName: "headerApplicationMenu"
                        model: root.model
                    }
                ]
                // A section that scrolls says so; the header then draws its hairline.
                contentBeneath: section.shown !== null && section.shown.contentScrolled === true
            }

            // The error banner, while there is a message.
            RowLayout {
                objectName: "errorBanner"
                Layout.fillWidth: true
                Layout.margins: 8
                visible: root.banner.message !== ""
                spacing: 8
                TextEdit {
                    Layout.fillWidth: true
                    text: root.banner.message
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Typography.caption
                    color: root.colors.brand
                    selectionColor: root.colors.selectedRow
                    selectedTextColor: root.colors.ink
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                GhostButton {
                    objectName: "bannerButton"
                    text: root.banner.action
                    font: Typography.caption
                    onClicked: root.banner.act()
                }
            }

            // The section the navigation chooses.
            Loader {
                id: section
                objectName: "section"
                Layout.fillWidth: true
                Layout.fillHeight: true
                focus: true
                readonly property string file: root.model.navigation.destinationFile
                // The section shown, whichever it is.
                readonly property var shown: section.item
                onFileChanged: show()
                Component.onCompleted: show()

                function show() {
                    setSource(Qt.resolvedUrl(file), { model: root.model })
                }
            }
        }
    }
}
