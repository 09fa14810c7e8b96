import QtQuick
import Quillmere.Design

// The animated letter field behind empty screens. It takes the space offered up to `nominalSize`,
// centred, and is nothing at all (no content, no space) while the user turned off "showAurora".
// Decorative: hidden from accessibility, takes no input.
Item {
    id: root

    property size nominalSize: Qt.size(1000, 840)
    readonly property bool shown: showAurora.value === true
    // The AuroraCanvas while it exists.
    readonly property QtObject canvas: canvasLoader.item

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
    // The canvas and its frames (several window-sized images and a texture) exist only while the
    // backdrop can be seen: a chat with messages keeps its backdrop hidden for as long as it is open.
    OnDemandLoader {
        id: canvasLoader
        anchors.centerIn: parent
        width: Math.min(root.width, root.nominalSize.width)
        height: Math.min(root.height, root.nominalSize.height)
        open: root.shown && root.visible
        file: Qt.resolvedUrl("AuroraBackdropCanvas.qml")
        initialProperties: ({ backdrop: root, clock: clock })
    }
}
