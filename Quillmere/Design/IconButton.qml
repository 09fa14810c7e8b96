import QtQuick
import Quillmere.Design

// A square (corner radius 10) or round icon-only button of side `size`; its symbol names it, so give it
// an Accessible.name.
ControlButton {
    kind: ControlButton.Icon
    size: 28
}
