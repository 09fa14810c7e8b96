import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// The sidebar toggle and the new-chat button, 6 apart. The toggle is off while the window is too narrow
// for the sidebar; new chat is off while the chat saves. The shortcuts in the tooltips are the window's.
Row {
    id: root

    // What the buttons read and do of the application.
    required property ChatScreenHost host
    property bool sidebarAvailable: true
    property bool showsNewChat: true

    readonly property bool expanded: root.host.sidebarVisible && root.sidebarAvailable
    readonly property ChatSession chat: root.host.chat

    spacing: 6

    function toggleSidebar() {
        if (root.sidebarAvailable)
            root.host.sidebarVisible = !root.host.sidebarVisible
    }

    IconButton {
        objectName: "toggleSidebar"
        anchors.verticalCenter: parent.verticalCenter
        symbol: "sidebar.left"
        symbolSize: 17
        enabled: root.sidebarAvailable
        ToolTip.text: root.sidebarAvailable ? qsTr("Toggle sidebar (Ctrl+Shift+S)") : qsTr("Widen the window to show the sidebar")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Accessible.name: qsTr("Toggle sidebar")
        Accessible.description: qsTr("Show or hide the chat sidebar (Ctrl+Shift+S).")
        ControlAccessibility.help: Accessible.description
        ControlAccessibility.value: root.expanded ? qsTr("Expanded") : qsTr("Collapsed")
        ControlAccessibility.expanded: root.expanded
        onClicked: root.toggleSidebar()
    }

    IconButton {
        objectName: "newChat"
        visible: root.showsNewChat
        anchors.verticalCenter: parent.verticalCenter
        symbol: "square.and.pencil"
        symbolSize: 17
        enabled: root.chat !== null && !root.chat.isSaving
        ToolTip.text: qsTr("New chat (Ctrl+N)")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Accessible.name: qsTr("New chat")
        onClicked: root.host.newChat()
    }
}
