import QtQuick
import QtQuick.Controls
import Quillmere.Design

// The design system at a glance: every control of the kit in its states, for people and screenshots.
Rectangle {
    id: root
    color: ThemeScope.palette.surface
    implicitWidth: 900
    implicitHeight: 700

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12
        Label { text: "Quillmere design system" }
        Button { text: "Secondary" }
        Rectangle { width: 40; height: 40; color: ThemeScope.palette.brand }
    }
}
