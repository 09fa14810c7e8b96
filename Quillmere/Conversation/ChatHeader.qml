import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// The strip across the top of the main window's content: the navigation buttons while the sidebar is
// not on screen, the section's title, and one action: for a chat the save control ("Saved", "Saving…",
// "Retry save" or "Save chat"), for the other sections a New button. 46 high; the window manager draws
// the window's own buttons in its title bar, so nothing here needs to keep clear of them.
Rectangle {
    id: root

    // What the header reads and does of the application.
    required property ChatScreenHost host
    property bool sidebarAvailable: root.host.sidebarAvailable
    // Items placed after the navigation buttons while those show (the application menu button).
    property alias accessories: accessorySlot.data

    // The sections, in the order of the host's destination.
    readonly property int chatSection: 0
    readonly property int destination: root.host.destination
    readonly property ChatSession chat: root.host.chat
    readonly property bool saved: root.chat !== null && root.chat.savedID !== "" && !root.chat.isDirty && !root.chat.isSaving
    readonly property bool saving: root.chat !== null && root.chat.isSaving
    readonly property string saveError: root.chat !== null ? root.chat.saveError : ""
    readonly property string title: {
        switch (root.destination) {
        case 1: return qsTr("Scheduled tasks")
        case 2: return qsTr("Agents")
        case 3: return qsTr("Projects")
        default: return root.host.chatTitle
        }
    }
    readonly property ThemePalette colors: ThemeScope.palette
    // Content is scrolled beneath the header: its hairline shows.
    property bool contentBeneath: false

    implicitHeight: 46
    height: 46
    color: root.colors.surface
    Accessible.role: Accessible.ToolBar
    Accessible.name: qsTr("Chat header")

    Row {
        id: row
        x: 16
        width: parent.width - 32
        height: parent.height
        spacing: 8

        // While the sidebar is not on screen: its toggle, new chat and the accessories (the
        // application menu), which the sidebar's header carries otherwise.
        Row {
            id: navigation
            anchors.verticalCenter: parent.verticalCenter
            visible: !(root.host.sidebarVisible && root.sidebarAvailable)
            spacing: 6

            ChatNavigationButtons {
                anchors.verticalCenter: parent.verticalCenter
                host: root.host
                sidebarAvailable: root.sidebarAvailable
            }
            Row {
                id: accessorySlot
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
            }
        }

        Text {
            id: titleText
            objectName: "headerTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - (navigation.visible ? navigation.width + row.spacing : 0) - action.width - row.spacing)
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Typography.weighted(Typography.ui, Font.Medium)
            color: root.colors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: root.title
            HoverHandler { id: titleHover }
            ToolTip.text: root.title
            ToolTip.visible: titleHover.hovered && titleText.truncated
            ToolTip.delay: 600
        }

        Item {
            id: action
            anchors.verticalCenter: parent.verticalCenter
            width: root.destination === root.chatSection ? (root.saved ? savedLabel.implicitWidth : saveButton.implicitWidth)
                                                          : newButton.implicitWidth + (newReason.visible ? newReason.implicitWidth + 8 : 0)
            height: 28

            // Why "New" cannot act, beside it, while it cannot (a disabled button shows no tooltip).
            Text {
                id: newReason
                objectName: "newItemReason"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: newButton.visible && newButton.help !== ""
                text: !root.host.account.hasAccount ? qsTr("Waiting for your account") : qsTr("Local data not open")
                textFormat: Text.PlainText
                font: Typography.caption
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: newButton.help
                HoverHandler { id: reasonHover }
                ToolTip.text: newButton.help
                ToolTip.visible: reasonHover.hovered
                ToolTip.delay: 600
            }

            ControlLabel {
                id: savedLabel
                objectName: "savedIndicator"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.destination === root.chatSection && root.saved
                symbol: "checkmark"
                title: qsTr("Saved")
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Saved")
            }

            PrimaryButton {
                id: saveButton
                objectName: "saveChat"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.destination === root.chatSection && !root.saved
                size: 28
                enabled: root.host.canSave
                busy: root.saving
                text: root.saving ? qsTr("Saving…") : root.saveError !== "" ? qsTr("Retry save") : qsTr("Save chat")
                Accessible.name: text
                readonly property string help: root.host.account.zeroRetentionEnabled
                                               ? qsTr("Saving is off while Zero Data Retention is on.")
                                               : root.saveError !== "" ? root.saveError : qsTr("Save chat (Ctrl+S)")
                Accessible.description: help
                ControlAccessibility.help: help
                ToolTip.text: help
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: root.host.save()
                // While saving, the indicator leads the label inside the button.
                leftPadding: root.saving ? sidePadding + 14 + 4 : sidePadding

                ControlBusyIndicator {
                    objectName: "savingIndicator"
                    visible: root.saving
                    running: root.saving
                    x: saveButton.sidePadding
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    color: saveButton.foreground
                    Accessible.ignored: true
                }
            }

            PrimaryButton {
                id: newButton
                objectName: "newItem"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: root.destination !== root.chatSection
                size: 28
                symbol: "plus"
                text: qsTr("New")
                enabled: root.host.hasLocalData && !root.host.schedulingBusy
                         && (root.destination !== 1 || root.host.schedulingStarted)
                Accessible.name: root.destination === 1 ? qsTr("New scheduled task")
                                 : root.destination === 2 ? qsTr("New agent") : qsTr("New project")
                // Why it cannot act, while it cannot.
                readonly property string help: enabled ? ""
                    : !root.host.account.hasAccount
                      ? qsTr("Available once your account has loaded; “Refresh balance” in the account menu tries again.")
                      : !root.host.hasLocalData ? qsTr("Available once this account’s local data is open.")
                      : "" // loading: a moment
                Accessible.description: help
                ControlAccessibility.help: help
                onClicked: root.host.createCollectionItem()
            }
        }
    }

    Rectangle {
        objectName: "headerHairline"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        visible: root.contentBeneath
        color: root.colors.border
    }
}
