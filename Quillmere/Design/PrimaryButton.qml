import QtQuick
import Quillmere.Design

// The filled brand-coloured call to action: a capsule of height `size` (44 when large), or a circle when circular.
ControlButton {
    kind: ControlButton.Primary
}
