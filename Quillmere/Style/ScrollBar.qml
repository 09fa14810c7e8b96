import Quillmere.Design

ControlScrollBar {}
