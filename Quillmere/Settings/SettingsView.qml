pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Settings

// The settings screen laid over the whole main window while the navigation's settingsPresented is
// true: a top bar with the back button, the section list (or, below 720 points, a section menu in the
// bar) and the selected section's title above its pane. The section lives in the navigation, so the
// screen reopens on the one shown last. Built anew at each opening: focus starts on the back button
// and the account is refreshed (at most every 30 seconds) while signed in.
FocusScope {
    id: root

    // What the settings read and do of the application.
    required property SettingsHost host

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool compact: SettingsText.isCompact(width)
    readonly property int pane: root.host.pane
    // The sections in order, each { title, symbol, file }: the list, the menu and the pane all read it.
    readonly property var sections: SettingsText.sections
    readonly property string paneTitle: root.sections[root.pane] ? root.sections[root.pane].title : ""

    // The process's desktop preferences.
    readonly property DesktopPreferences desktopPreferences: DesktopSettings.preferences

    objectName: "settingsView"

    // Closes the screen: the back button, and Escape when nothing else needs it.
    function close() {
        root.host.close()
    }
    function choose(index: int) {
        if (index !== root.pane)
            root.host.pane = index
    }
    function focusBack() {
        backButton.forceActiveFocus(Qt.OtherFocusReason)
    }

    Component.onCompleted: {
        root.focusBack()
        root.host.refreshAccount()
    }

    // Asked to open while already open: the section stays, the focus goes back to the back button on
    // the next turn of the event loop.
    Connections {
        target: root.host
        function onOpenSettings() {
            refocus.restart()
        }
    }
    Timer {
        id: refocus
        interval: 0
        onTriggered: root.focusBack()
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.sidebar
    }

    // A lone Escape closes the screen when nothing else in the window needs it.
    SettingsEscapeCapture {
        anchors.fill: parent
        z: -1
        shortcutRecording: root.desktopPreferences.isRecordingShortcut
        onDismiss: root.close()
    }

    // Swallows the pointer so nothing beneath the screen reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    // The top bar.
    Rectangle {
        id: topBar
        objectName: "settingsTopBar"
        width: root.width
        height: 46
        color: root.colors.sidebar

        GhostButton {
            id: backButton
            objectName: "backButton"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Back to Quillmere")
            symbol: "chevron.left"
            size: 30
            horizontalInset: 12
            focus: true
            onClicked: root.close()
        }
        Text {
            objectName: "settingsTitle"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.compact
            text: qsTr("Settings")
            textFormat: Text.PlainText
            font: Typography.weighted(Typography.body, Font.Medium)
            color: root.colors.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ControlMenu {
            id: sectionMenu
            objectName: "sectionMenu"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            visible: root.compact
            enabled: root.compact
            menuTitle: qsTr("Settings section")
            title: root.paneTitle
            items: root.sections.map((section, index) => ({
                itemId: section.title,
                title: section.title,
                symbol: section.symbol,
                selected: index === root.pane,
                action: () => root.choose(index)
            }))
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: root.colors.border
        }
    }

    // The section list.
    Flickable {
        id: sectionList
        objectName: "sectionList"
        y: topBar.height
        width: 200
        height: root.height - topBar.height
        visible: !root.compact
        clip: true
        contentHeight: sectionColumn.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ControlScrollBar {}
        Accessible.role: Accessible.PageTabList
        Accessible.name: qsTr("Settings sections")

        Column {
            id: sectionColumn
            x: 12
            y: 12
            width: sectionList.width - 24
            spacing: 4

            Repeater {
                model: root.sections
                delegate: GhostButton {
                    id: sectionRow
                    required property var modelData
                    required property int index
                    objectName: "section-" + sectionRow.modelData.title
                    width: sectionColumn.width
                    size: 30
                    horizontalInset: 12
                    text: sectionRow.modelData.title
                    symbol: sectionRow.modelData.symbol
                    font: Typography.body
                    selected: sectionRow.index === root.pane
                    contentItem: ControlLabel {
                        symbol: sectionRow.symbol
                        title: sectionRow.text
                        color: sectionRow.foreground
                        font: sectionRow.font
                    }
                    ControlAccessibility.role: ControlAccessibility.PageTab
                    ControlAccessibility.selected: sectionRow.selected
                    onClicked: root.choose(sectionRow.index)
                }
            }
        }
    }

    // The selected section: its title, then its pane; a new section starts at the top.
    Flickable {
        id: content
        objectName: "settingsContent"
        x: root.compact ? 0 : sectionList.width
        y: topBar.height
        width: root.width - x
        height: root.height - topBar.height
        clip: true
        contentHeight: paneColumn.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ControlScrollBar {}
        Accessible.role: Accessible.PageTab
        Accessible.name: root.paneTitle

        Column {
            id: paneColumn
            x: 24
            y: 24
            width: Math.min(content.width, 672) - 48
            spacing: 24

            Text {
                objectName: "paneTitle"
                leftPadding: 16
                rightPadding: 16
                text: root.paneTitle
                textFormat: Text.PlainText
                font: Typography.sized(20, Font.DemiBold)
                color: root.colors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Loader {
                id: paneLoader
                objectName: "paneLoader"
                width: paneColumn.width
                readonly property int pane: root.pane
                onPaneChanged: show()
                Component.onCompleted: show()

                function show() {
                    const file = (root.sections[pane] ?? root.sections[0]).file
                    setSource(Qt.resolvedUrl(file), { host: root.host })
                    content.contentY = 0
                }
            }
        }
    }
}
