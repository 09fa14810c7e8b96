pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

// The kit's busy indicator: eight spokes in the ink colour, fading round the ring, turning in eighths.
// The spokes scale with the indicator, so it still reads at 14 to 20 points; under reduced motion it
// stands still. The spokes take the colour of the text beside them when `color` is set.
T.BusyIndicator {
    id: control

    property color color: ThemeScope.palette.ink

    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation

    contentItem: Item {
        id: ring
        objectName: "busyRing"
        readonly property real extent: Math.min(control.width, control.height)
        readonly property bool turning: control.running && control.visible && !SystemAppearance.reduceMotion
        property int step: 0
        opacity: control.running ? 1 : 0

        Repeater {
            model: 8
            Rectangle {
                id: spoke
                required property int index
                // Spokes of a third of the indicator's size, at least 2 pixels wide.
                width: Math.max(2, Math.round(ring.extent / 8))
                height: Math.max(4, Math.round(ring.extent * 0.3))
                radius: spoke.width / 2
                x: (ring.width - spoke.width) / 2
                y: (ring.height - ring.extent) / 2
                color: control.color
                // The leading spoke is solid; the others fade behind it.
                opacity: 1 - 0.8 * (((ring.step - spoke.index) % 8 + 8) % 8) / 7
                transform: Rotation {
                    origin.x: spoke.width / 2
                    origin.y: ring.extent / 2
                    angle: spoke.index * 45
                }
            }
        }

        // Eight steps a second: the spokes' fade moves on, the ring itself is drawn again only then.
        Timer {
            interval: 125
            repeat: true
            running: ring.turning
            onTriggered: ring.step = (ring.step + 1) % 8
        }
    }
}
