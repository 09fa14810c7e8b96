import QtQuick
import Quillmere.Design

// The product mark large: 64 x 64 in layout, in the brand colour with a glow that breathes every 8
// seconds, on a 192 x 192 halo of the surface colour that takes no layout space. Decorative: hidden
// from accessibility, takes no clicks, stands still under reduced motion.
Item {
    id: root

    implicitWidth: 64
    implicitHeight: 64
    Accessible.ignored: true

    // The glow and its textures (one per step of the pulse) exist only while the mark can be seen: an
    // empty chat's mark stays hidden for as long as a chat with messages is open.
    Loader {
        anchors.centerIn: parent
        width: 192
        height: 192
        z: -1
        active: root.visible
        sourceComponent: QuillmereMarkGlow {
            objectName: "markGlow"
            time: clock.time
            palette: ThemeScope.palette

            AuroraAnimation {
                id: clock
            }
        }
    }
}
