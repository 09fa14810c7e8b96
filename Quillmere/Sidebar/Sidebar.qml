pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.Sidebar

// The left column of the signed-in main window: the header strip with the sidebar toggle, the four
// navigation rows, the account's saved chats grouped by date (with the list's load error and a
// retry), and the account button with its menu. It keeps only its presentations (the delete question
// and the rename sheet); everything it shows is read from the application through its host, and every
// action is one call, one property write or one signal.
FocusScope {
    id: root

    // What the sidebar reads and does of the application.
    required property SidebarHost host
    // Items placed at the trailing end of the header strip (the application menu button).
    property alias accessories: accessorySlot.data
    // The chat waiting for the delete question, and the one being renamed (identifiers).
    property string pendingDeleteID
    property string pendingRenameID
    // The title of the chat the delete question names.
    property string pendingDeleteTitle
    // The presentations follow the pending chats; they close themselves too, so they are set, not bound.
    onPendingDeleteIDChanged: deleteDialog.open = pendingDeleteID !== ""
    onPendingRenameIDChanged: renameSheet.open = pendingRenameID !== ""
    // The rename sheet's text; kept when the sheet closes, replaced by the next rename.
    property string title

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property ChatSession chat: root.host.chat
    readonly property AccountModel account: root.host.account
    readonly property DesktopAuth auth: root.host.auth
    readonly property string destination: root.host.destination
    readonly property bool rowsEnabled: !root.chat.isBusy && !root.host.isOpeningChat
    readonly property alias list: chatList

    // "Settings…" in the account menu, and "Report a bug".
    signal settingsRequested()
    signal bugReportRequested()

    objectName: "chat-sidebar"
    implicitWidth: 275
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Sidebar")

    function requestRename(identifier: string, currentTitle: string) {
        root.title = currentTitle
        root.pendingRenameID = identifier
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.sidebar
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header strip: the sidebar toggle, space, then the accessories.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 4

            IconButton {
                objectName: "sidebarToggle"
                symbol: "sidebar.left"
                Accessible.name: qsTr("Hide sidebar")
                onClicked: root.host.hideSidebar()
            }
            Item {
                Layout.fillWidth: true
            }
            Row {
                id: accessorySlot
                spacing: 4
            }
        }

        // The navigation rows.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 4

            Repeater {
                model: [
                    { title: qsTr("New chat"), symbol: "square.and.pencil", destination: "", help: qsTr("New chat (Ctrl+N)") },
                    { title: qsTr("Projects"), symbol: "folder", destination: "projects", help: "" },
                    { title: qsTr("Scheduled tasks"), symbol: "calendar", destination: "scheduledTasks", help: "" },
                    { title: qsTr("Agents"), symbol: "person.crop.square", destination: "agents", help: "" }
                ]
                delegate: GhostButton {
                    id: navigationRow
                    required property var modelData
                    objectName: "navigation " + navigationRow.modelData.title
                    Layout.fillWidth: true
                    size: 30
                    horizontalInset: 8
                    hoverFill: true
                    text: navigationRow.modelData.title
                    symbol: navigationRow.modelData.symbol
                    selected: navigationRow.modelData.destination !== ""
                              && root.destination === navigationRow.modelData.destination
                    enabled: navigationRow.modelData.destination !== "" || !root.chat.isSaving
                    ControlAccessibility.selected: selected
                    // "New chat" names its menu command's shortcut; the row itself binds none.
                    ControlAccessibility.help: navigationRow.modelData.help
                    ToolTip.text: navigationRow.modelData.help
                    ToolTip.visible: hovered && navigationRow.modelData.help !== ""
                    ToolTip.delay: 600
                    contentItem: ControlLabel {
                        symbol: navigationRow.symbol
                        title: navigationRow.text
                        color: root.colors.ink
                        font: Typography.ui
                    }
                    onClicked: {
                        if (navigationRow.modelData.destination === "")
                            root.host.newChat()
                        else
                            root.host.destination = navigationRow.modelData.destination
                    }
                }
            }
        }

        // The saved chats, by date section.
        ListView {
            id: chatList
            objectName: "savedChats"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            leftMargin: 8
            rightMargin: 8
            bottomMargin: 12
            // Only the rows in view are built: the rows built ahead of a scroll (320 points of them by
            // default), each with its two buttons, held 2.5 MB of heap with 200 chats listed.
            cacheBuffer: 0
            spacing: 4
            keyNavigationEnabled: true
            activeFocusOnTab: false
            boundsBehavior: Flickable.StopAtBounds
            model: root.host.sections
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Saved chats")

            // Each section's title above its first chat.
            delegate: Column {
                id: entry
                required property string identifier
                required property string title
                required property string section
                required property bool startsSection
                required property int index
                width: chatList.width - chatList.leftMargin - chatList.rightMargin

                Text {
                    visible: entry.startsSection
                    width: entry.width
                    topPadding: 24
                    bottomPadding: 4
                    leftPadding: 8
                    rightPadding: 8
                    text: entry.section
                    textFormat: Text.PlainText
                    font: Typography.caption
                    color: root.colors.secondary
                    Accessible.role: Accessible.Heading
                    Accessible.name: entry.section
                }
                SavedChatRow {
                    objectName: "chat " + entry.identifier
                    width: entry.width
                    menu: chatMenu
                    title: entry.title
                    selected: root.host.selectedChatID === entry.identifier
                    enabled: root.rowsEnabled
                    onOpen: root.host.openChat(entry.identifier)
                    onRename: root.requestRename(entry.identifier, entry.title)
                    onRemove: {
                        root.pendingDeleteTitle = entry.title
                        root.pendingDeleteID = entry.identifier
                    }
                    onActiveFocusChanged: if (activeFocus) chatList.currentIndex = entry.index
                    Keys.onUpPressed: (event) => { event.accepted = root.moveFocus(entry.index, -1) }
                    Keys.onDownPressed: (event) => { event.accepted = root.moveFocus(entry.index, 1) }
                }
            }
        }

        // A screen reader reads the entries in the order drawn.
        DrawnOrder {
            content: chatList.contentItem
        }

        // The list's load error, with a retry, while there is one.
        ColumnLayout {
            objectName: "historyError"
            Layout.fillWidth: true
            Layout.margins: 8
            visible: root.host.historyError !== ""
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: root.host.historyError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.caption
                color: root.colors.brand
            }
            SecondaryButton {
                objectName: "retryHistory"
                text: qsTr("Retry loading chats")
                onClicked: root.host.refreshChats()
            }
        }

        // The account button.
        ControlMenu {
            id: accountMenu
            objectName: "accountMenu"
            Layout.fillWidth: true
            Layout.margins: 4
            menuTitle: qsTr("Account menu")
            edge: PopoverWindow.Top
            ghost: true
            hoverFill: true
            horizontalInset: 0
            size: 56
            items: [
                { itemId: "settings", title: qsTr("Settings\u2026"), symbol: "gearshape",
                  action: () => root.settingsRequested() },
                { itemId: "report-bug", title: qsTr("Report a bug"), symbol: "ladybug",
                  enabled: root.auth.isSignedIn && !root.auth.isSigningOut,
                  action: () => root.bugReportRequested() },
                { itemId: "balance", title: qsTr("Refresh balance"), symbol: "arrow.clockwise",
                  action: () => root.host.refreshBalance() },
                { itemId: "signout", title: qsTr("Sign out"), symbol: "rectangle.portrait.and.arrow.right",
                  destructive: true, enabled: !root.chat.isSaving,
                  action: () => root.host.signOut() }
            ]
            contentItem: RowLayout {
                spacing: 8
                Rectangle {
                    Layout.leftMargin: 12
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 16
                    color: root.colors.border
                    Text {
                        anchors.centerIn: parent
                        text: SidebarText.avatarInitial(root.account.email)
                        textFormat: Text.PlainText
                        font: Typography.weighted(Typography.ui, Font.Medium)
                        color: root.colors.ink
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "accountTitle"
                        Layout.fillWidth: true
                        text: SidebarText.accountTitle(root.account.email)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Typography.ui
                        color: root.colors.ink
                    }
                    Text {
                        objectName: "balanceLine"
                        Layout.fillWidth: true
                        text: SidebarText.balanceLine(root.account.hasAccount, root.account.availableUSD,
                                                      root.account.errorMessage)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Typography.caption
                        color: root.colors.secondary
                    }
                }
                ControlSymbol {
                    Layout.rightMargin: 12
                    name: "chevron.up.chevron.down"
                    size: 13
                    color: root.colors.secondary
                }
            }
        }
    }

    // The saved chats' one menu ("Rename…", "Delete…"), beside the row it was opened for.
    ListMenu {
        id: chatMenu
        objectName: "chatMenu"
    }

    // Up and Down move between the saved chats; the list follows.
    function moveFocus(index: int, step: int): bool {
        const next = index + step
        if (next < 0 || next >= chatList.count)
            return false
        chatList.currentIndex = next
        chatList.positionViewAtIndex(next, ListView.Contain)
        const entry = chatList.itemAtIndex(next)
        // The entry's row is its last child, after the section's title.
        if (entry)
            entry.children[entry.children.length - 1].forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    AlertDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        owner: root
        heading: qsTr("Delete chat?")
        // The question names the chat, so the person knows which one goes.
        message: root.pendingDeleteTitle.trim() !== ""
                 ? qsTr("“%1” will be deleted from your account.").arg(root.pendingDeleteTitle)
                 : qsTr("This saved chat will be deleted from your account.")
        answers: [DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject),
                  DialogAnswers.make(qsTr("Delete"), DialogRole.Destructive)]
        onAnswered: (index, role) => {
            const identifier = root.pendingDeleteID
            root.pendingDeleteID = ""
            if (role === DialogRole.Destructive && identifier !== "")
                root.host.removeChat(identifier)
        }
    }

    SheetWindow {
        id: renameSheet
        objectName: "renameSheet"
        owner: root
        title: qsTr("Rename chat")
        onDismissed: root.pendingRenameID = ""

        Rectangle {
            implicitWidth: 295
            implicitHeight: renameLayout.implicitHeight + 48
            color: root.colors.surface
            Keys.onEscapePressed: root.pendingRenameID = ""

            ColumnLayout {
                id: renameLayout
                anchors.fill: parent
                anchors.margins: 24
                spacing: 24

                Text {
                    text: qsTr("Rename chat")
                    textFormat: Text.PlainText
                    font: Typography.weighted(Typography.body, Font.DemiBold)
                    color: root.colors.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                ControlTextField {
                    id: titleField
                    objectName: "titleField"
                    Layout.fillWidth: true
                    title: qsTr("Chat title")
                    text: root.title
                    focusesOnAppear: true
                    onTextEdited: root.title = text
                    onAccepted: if (saveButton.enabled) saveButton.clicked()
                }
                RowLayout {
                    Layout.fillWidth: true
                    SecondaryButton {
                        text: qsTr("Cancel")
                        onClicked: root.pendingRenameID = ""
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    PrimaryButton {
                        id: saveButton
                        objectName: "saveTitle"
                        text: qsTr("Save")
                        enabled: SidebarText.canRename(root.title)
                        onClicked: {
                            const identifier = root.pendingRenameID
                            root.pendingRenameID = ""
                            root.host.renameChat(identifier, root.title)
                        }
                    }
                }
            }
        }
    }
}
