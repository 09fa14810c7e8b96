import QtQuick
import QtQuick.Window
import Quillmere.Design

Window {
    id: window
    width: 960
    height: 760
    visible: true
    title: qsTr("Quillmere design system")
    ThemeScope.theme: AppTheme.System
    Gallery { anchors.fill: parent }
}
