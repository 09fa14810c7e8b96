pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.App
import Quillmere.BugReport
import Quillmere.Design

// The main window's content. Signed out, the signed-out screen fills it; signed in, the sidebar
// column (while the sidebar is visible and the window is at least 600 points wide) beside the detail
// column: header, error banner and the section the navigation chooses. Over that lie the editor pane
// and the settings overlay; the layer beneath them is hidden from the pointer, the keyboard and
// screen readers while either is up. Keyboard focus runs sidebar, then the header, then the section
// (transcript, then composer).
FocusScope {
    id: root

    // The application model.
    required property ApplicationModel model

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool signedIn: root.model.auth.isSignedIn
    // Measured on every layout: exactly 600 points offers the sidebar.
    readonly property bool sidebarAvailable: width >= 600
    readonly property bool sidebarShown: root.model.navigation.sidebarVisible && root.sidebarAvailable
    readonly property bool covered: root.model.navigation.settingsPresented || root.model.navigation.hasCollectionEditor
    // What the content asks of its window.
    readonly property real minimumWidth: 480
    readonly property real minimumHeight: Math.max(600 - root.model.navigation.titlebarInset, 0)

    implicitWidth: 1280
    implicitHeight: 820
    focus: true
    // Clips nothing (the view fills its window) but draws every part of the window with the scissor
    // the sidebar's and the transcript's lists need for their own clipping anyway: the renderer keeps
    // one pipeline per material and scissor use, and under the software rasteriser each costs about
    // 1.4 MB, so content inside a clipped list and content outside one paid for each material twice.
    clip: true

    onSidebarAvailableChanged: root.model.navigation.sidebarAvailable = root.sidebarAvailable
    onSignedInChanged: content.show()
    Component.onCompleted: {
        root.model.navigation.sidebarAvailable = root.sidebarAvailable
        root.model.session.startWindow()
    }

    // Each time the application becomes active while signed in: the account and agents again.
    Connections {
        target: Application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive)
                root.model.session.refreshOnActivation()
        }
    }

    // Tab and Shift+Tab: every control of the window once, in the order drawn, the saved chats one
    // stop; the first Tab from no focus at all starts at the top.
    TabChain {
        id: tabChain
        root: root
    }

    // What had the focus before the settings covered the window, given back when they close.
    property Item focusBeforeCover: null
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem
            if (item && mainLayer.visible && mainLayer.enabled && tabChain.within(item, mainLayer))
                root.focusBeforeCover = item
        }
    }
    onCoveredChanged: if (!root.covered) restoreFocus.restart()
    // A moment later, once the layer beneath is shown and enabled again.
    Timer {
        id: restoreFocus
        interval: 0
        onTriggered: {
            const item = root.focusBeforeCover
            if (!root.covered && item && item.visible && item.enabled)
                item.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    ErrorBanner {
        id: banner
        model: root.model
    }

    // Asks before the window closes over an open editor or a chat with something to lose.
    WindowCloseGuard {
        model: root.model
        window: root.Window.window
    }

    // The main content.
    Item {
        id: mainLayer
        objectName: "mainLayer"
        anchors.fill: parent
        visible: !root.covered
        enabled: !root.covered && !root.model.savedChats.isOpeningChat && !root.model.auth.isSigningOut
        focus: true

        // Signed out there is no sidebar or header: the application menu sits in the top corner.
        ApplicationMenuButton {
            objectName: "signedOutApplicationMenu"
            x: 8
            y: 8
            // Drawn over the signed-out screen, and first in the Tab order as it is first on screen.
            z: 1
            visible: !root.signedIn
            model: root.model
        }

        // The signed-in or the signed-out content, each a file of its own given what it shows as it
        // is made (a Loader cannot make this file's bound components in Qt 6.4).
        Loader {
            id: content
            anchors.fill: parent
            focus: true
            Component.onCompleted: content.show()

            function show() {
                if (root.signedIn) {
                    content.setSource(Qt.resolvedUrl("SignedInContent.qml"),
                                      { model: root.model, view: root, tabChain: tabChain, banner: banner })
                } else {
                    content.setSource(Qt.resolvedUrl("SignedOutContent.qml"), { model: root.model })
                }
            }
        }

        Rectangle {
            objectName: "loadingIndicator"
            anchors.centerIn: parent
            visible: root.model.savedChats.isOpeningChat && !root.model.navigation.settingsPresented
            width: loadingText.implicitWidth + 40
            height: loadingText.implicitHeight + 40
            radius: 10
            color: root.colors.code
            Accessible.role: Accessible.ProgressBar
            Accessible.name: loadingText.text
            Text {
                id: loadingText
                anchors.centerIn: parent
                text: qsTr("Loading chat\u2026")
                textFormat: Text.PlainText
                font: Typography.body
                color: root.colors.ink
            }
        }
    }

    // The editor pane: the open item's editor over the section. It and the settings screen are loaded
    // by address, so their files and all they use are read on first use and not at start-up.
    OnDemandLoader {
        objectName: "editorPane"
        open: root.model.navigation.hasCollectionEditor
        file: Qt.resolvedUrl("CollectionEditorView.qml")
        initialProperties: ({ model: root.model })
        anchors.fill: parent
        visible: open && !root.model.navigation.settingsPresented
        enabled: !root.model.auth.isSigningOut
        focus: visible
    }

    // The settings screen, built anew at each opening.
    OnDemandLoader {
        id: settingsOverlay
        objectName: "settingsOverlay"
        open: root.model.navigation.settingsPresented
        file: "qrc:/qt/qml/Quillmere/Settings/SettingsView.qml"
        initialProperties: ({ host: root.model.settings, focus: true })
        anchors.fill: parent
        focus: open
        onLoaded: settingsOverlay.forceActiveFocus()
    }

    // The application's questions ("Keep this chat?", "Save your changes?", the quick chat's), one at
    // a time; the delegate brings this window forward when one is asked.
    DialogPresenter {
        objectName: "dialogPresenter"
        owner: root
        service: root.model.dialogs
    }

    // The bug-report sheet, over the main window; it closes itself when the sign-in or the account
    // changes, so it outlives the signed-in content that opened it only until then.
    BugReportPresentation {
        id: bugReport
        objectName: "bugReport"
        owner: root
        client: root.model.client
        auth: root.model.auth
        account: root.model.account
        chat: root.model.mainChat.chat
        presented: root.model.navigation.bugReportPresented
        onCloseRequested: root.model.navigation.bugReportPresented = false
    }
}
