import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The "General" section: which key sends a message, whether each reply shows its charge, and the
// web tools; then the desktop and quick-chat groups. Every change is stored at once.
Column {
    id: root

    // What the settings read and do of the application.
    required property SettingsHost host

    readonly property bool enterToSend: root.host.enterToSend

    width: parent ? parent.width : implicitWidth
    spacing: 24

    AppStorageValue {
        id: showMessageCost
        key: "showMessageCost"
        defaultValue: false
    }
    AppStorageValue {
        id: webSearch
        key: "web.searchEnabled"
        defaultValue: false
    }
    AppStorageValue {
        id: webFetch
        key: "web.fetchEnabled"
        defaultValue: false
    }

    SettingsGroup {
        objectName: "messagesGroup"
        title: qsTr("Messages")

        SettingsPicker {
            objectName: "sendKeyRow"
            title: qsTr("Send messages with")
            detail: root.enterToSend ? qsTr("Shift+Enter adds a new line. Ctrl+Enter also sends.") : qsTr("Enter adds a new line.")
            selection: root.enterToSend
            options: [{ value: true, title: qsTr("Enter") }, { value: false, title: qsTr("Ctrl+Enter") }]
            onPicked: (value) => root.host.enterToSend = value
        }
        SettingsToggle {
            objectName: "showMessageCostRow"
            title: qsTr("Show message cost")
            detail: qsTr("Show the amount charged under each response.")
            checked: showMessageCost.value
            onToggled: (on) => showMessageCost.value = on
        }
    }

    SettingsGroup {
        objectName: "webGroup"
        title: qsTr("Web")

        SettingsToggle {
            objectName: "webSearchRow"
            title: qsTr("Web search")
            detail: qsTr("Each search is charged to your credit. Changes apply to the next request.")
            checked: webSearch.value
            onToggled: (on) => webSearch.value = on
        }
        SettingsToggle {
            objectName: "webFetchRow"
            title: qsTr("Web fetch")
            detail: qsTr("Downloads pages on this computer and sends their text to the model. Changes apply to the next request.")
            checked: webFetch.value
            onToggled: (on) => webFetch.value = on
        }
    }

    // The "Desktop" and "Quick chat" groups, last, 24 points below "Web".
    GeneralExtraSettings {
        width: parent.width
        preferences: DesktopSettings.preferences
        settingsState: DesktopSettings.state
        trayAvailable: DesktopSettings.trayAvailable
        notifications: root.host
    }
}
