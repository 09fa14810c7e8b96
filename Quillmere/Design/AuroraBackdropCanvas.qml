import QtQuick
import Quillmere.Design

// The canvas of an AuroraBackdrop: the backdrop's letter field at its clock's time, in the theme's colours.
AuroraCanvas {
    id: root

    // The backdrop that shows this canvas, and the clock it runs on.
    required property AuroraBackdrop backdrop
    required property AuroraAnimation clock

    objectName: "auroraCanvas"
    nominalSize: root.backdrop.nominalSize
    time: root.clock.time
    palette: ThemeScope.palette
}
