import QtQuick
import Quillmere.Design

// The ordinary button, on a soft fill: a capsule of height `size` (44 when large), or a circle when circular.
ControlButton {
    kind: ControlButton.Secondary
}
