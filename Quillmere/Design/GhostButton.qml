import QtQuick
import Quillmere.Design

// Borderless rows, toolbar and link-like actions: a fill only on hover, press or selection.
ControlButton {
    kind: ControlButton.Ghost
}
