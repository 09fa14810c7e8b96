import QtQuick
import Quillmere.Design

// A switch row: the title (also the switch's accessible name), optional detail and error, and the
// compact switch. The owner of the value writes it on `toggled`.
SettingsRow {
    id: root

    property bool checked: false
    readonly property alias toggle: toggle

    // The user turned the switch; `checked` is the new value.
    signal toggled(bool checked)

    ControlSwitch {
        id: toggle
        objectName: "settingsSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        compact: true
        text: root.title
        checked: root.checked
        onToggled: {
            const value = toggle.checked
            // Hand the choice to the owner; the switch shows what the owner keeps.
            toggle.checked = Qt.binding(() => root.checked)
            root.toggled(value)
        }
    }
}
