import Quillmere.Design

// An indicator without a style of its own is the kit's.
ControlBusyIndicator {}
