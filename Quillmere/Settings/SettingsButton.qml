import QtQuick
import Quillmere.Design

// The bordered button a row uses as its control: the title centred across the whole control column,
// 30 points high. A destructive role draws the title in the brand colour.
SecondaryButton {
    id: root

    enum Role { Plain, Destructive, Cancel }
    property int role: SettingsButton.Plain

    objectName: "settingsButton"
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    width: parent ? parent.width : implicitWidth
    size: 30
    destructive: role === SettingsButton.Destructive
}
