import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

// A thin scroll indicator that shows itself while scrolling or hovered (always with the AlwaysOn
// policy) and only when there is more to see.
T.ScrollBar {
    id: control

    implicitWidth: 10
    implicitHeight: 10
    padding: 2
    minimumSize: 0.1
    visible: policy !== T.ScrollBar.AlwaysOff && size < 1.0

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: ThemeScope.palette.secondary
        opacity: control.policy === T.ScrollBar.AlwaysOn || control.active || control.hovered ? 0.5 : 0
        Behavior on opacity {
            enabled: !SystemAppearance.reduceMotion
            NumberAnimation { duration: 200 }
        }
    }
}
