import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The General pane's desktop sections, "Desktop" and "Quick chat", below its own. They edit the
// desktop preferences directly (each change is stored at once and the preferences' owner reacts:
// taskbar or tray, the hot key) and show the status that is no preference (DesktopSettingsState:
// launch at login and the hot key's last failure). The login status is read again when the sections
// appear and whenever the application comes back to the front.
Column {
    id: root

    // DesktopPreferences (DesktopSettingsState.sharedPreferences() in the application).
    required property DesktopPreferences preferences
    // DesktopSettingsState (DesktopSettingsState.shared()).
    required property DesktopSettingsState settingsState
    // Whether the desktop shows a system tray; without one "Show in" cannot choose the tray alone.
    property bool trayAvailable: true

    // The application's in-process messages (navigation.notifications): the settings being opened again
    // from a menu ends recording a shortcut.
    property var notifications: null

    function endRecording() { recorder.endRecording() }

    width: parent ? parent.width : implicitWidth
    spacing: 24

    onVisibleChanged: if (visible) root.settingsState.refreshLoginStatus()
    Component.onCompleted: root.settingsState.refreshLoginStatus()

    Connections {
        target: root.settingsState
        function onApplicationBecameActive() {
            if (root.visible)
                root.settingsState.refreshLoginStatus()
        }
    }

    Connections {
        target: root.notifications
        ignoreUnknownSignals: true
        function onOpenSettings() { root.endRecording() }
    }

    SettingsGroup {
        objectName: "desktopGroup"
        title: qsTr("Desktop")

        SettingsToggle {
            objectName: "launchAtLoginRow"
            title: qsTr("Launch at login")
            detail: qsTr("Scheduled tasks run while Quillmere is open, including with all windows closed.")
            error: root.settingsState.loginError
            checked: root.settingsState.launchesAtLogin
            onToggled: (checked) => root.settingsState.setLogin(checked)
        }
        SettingsPicker {
            objectName: "showInRow"
            title: qsTr("Show in")
            detail: root.trayAvailable ? "" : qsTr("This desktop has no system tray, so Quillmere stays in the taskbar.")
            enabled: root.trayAvailable
            selection: root.preferences.menuBarOnly
            options: [
                { value: false, title: qsTr("Taskbar and tray"), enabled: true },
                { value: true, title: qsTr("Tray only"), enabled: true }
            ]
            onPicked: (value) => { root.preferences.menuBarOnly = value }
        }
    }

    SettingsGroup {
        objectName: "quickChatGroup"
        title: qsTr("Quick chat")

        SettingsToggle {
            objectName: "shortcutEnabledRow"
            title: qsTr("Quick chat shortcut")
            detail: qsTr("Press the shortcut from any app to show or hide quick chat.")
            checked: root.preferences.shortcutEnabled
            onToggled: (checked) => { root.preferences.shortcutEnabled = checked }
        }
        SettingsRow {
            objectName: "keyboardShortcutRow"
            title: qsTr("Keyboard shortcut")
            error: root.settingsState.shortcutError

            ShortcutRecorder {
                id: recorder
                objectName: "shortcutRecorder"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                preferences: root.preferences
                enabled: root.preferences.shortcutEnabled
            }
        }
        SettingsRow {
            objectName: "defaultShortcutRow"
            title: qsTr("Default shortcut")
            detail: qsTr("Ctrl+Alt+Space")

            SettingsButton {
                objectName: "resetShortcutButton"
                text: qsTr("Reset shortcut")
                enabled: !root.preferences.shortcutIsDefault
                onClicked: root.preferences.resetShortcut()
            }
        }
        SettingsPicker {
            objectName: "resetAfterRow"
            title: qsTr("Reset quick chat after")
            detail: qsTr("Unsaved content asks for confirmation before a reset.")
            selection: root.preferences.resetMinutes
            options: root.settingsState.resetChoices
            onPicked: (value) => { root.preferences.resetMinutes = value }
        }
    }
}
