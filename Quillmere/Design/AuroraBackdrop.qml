import QtQuick
import Quillmere.Design

// The animated letter field behind empty screens. It takes the space offered up to `nominalSize`,
// centred, and is nothing at all (no content, no space) while the user turned off "showAurora".
// Decorative: hidden from accessibility, takes no input.
Item {
    id: root

    property size nominalSize: Qt.size(1000, 840)
    readonly property bool shown: showAurora.value === true
    readonly property alias canvas: canvas

    implicitWidth: shown ? nominalSize.width : 0
    implicitHeight: shown ? nominalSize.height : 0
    visible: shown
    Accessible.ignored: true

    AppStorageValue {
        id: showAurora
        key: "showAurora"
        defaultValue: true
    }
    AuroraAnimation {
        id: clock
    }
    AuroraCanvas {
        id: canvas
        objectName: "auroraCanvas"
        anchors.centerIn: parent
        width: Math.min(root.width, root.nominalSize.width)
        height: Math.min(root.height, root.nominalSize.height)
        visible: root.shown
        nominalSize: root.nominalSize
        time: clock.time
        palette: ThemeScope.palette
    }
}
