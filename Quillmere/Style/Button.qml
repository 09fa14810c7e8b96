import Quillmere.Design

// A button without a style of its own is a secondary button of height 30.
SecondaryButton {
    large: false
    circular: false
    size: 30
}
