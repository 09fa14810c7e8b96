import Quillmere.Design

// A toggle without a style of its own is the kit's switch, with its label.
ControlSwitch {
    compact: false
}
