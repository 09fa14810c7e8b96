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

    // As every window of the application: Ctrl+W closes it (the last window, so the gallery ends),
    // Ctrl+Q quits.
    Shortcut { sequence: "Ctrl+W"; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: Qt.quit() }
}
