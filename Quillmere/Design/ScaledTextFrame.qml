import QtQuick

// Draws one text item at `factor` times the size it is laid out at, so text reaches sizes between whole
// pixels: Qt lays out and draws every font at a whole pixel size (17.5 draws as 18), so a body of 14 at a
// text scale of 1.25 is laid out at 14 and drawn scaled by 1.25, making its glyphs, advances, line
// heights and spacings all exactly 1.25 times their whole-pixel values. Glyphs are drawn from their
// outlines (distance fields on the GPU, paths in the software renderer), never from a scaled bitmap, so
// the scaled text stays sharp; at a factor of 1 nothing is transformed.
//
// The frame's own geometry is the drawn one: its implicit size is the text's times the factor, and the
// text is laid out `1 / factor` times the frame's width, so it wraps at the frame's edge. Pointer
// positions, the cursor and selection rectangles are mapped through the scale by Qt Quick. The text item
// is the frame's content; its transform is the frame's.
Item {
    id: root

    property real factor: 1
    default property Item content

    implicitWidth: content ? content.implicitWidth * factor : 0
    implicitHeight: content ? content.implicitHeight * factor : 0

    Binding {
        when: root.content !== null
        target: root.content
        property: "parent"
        value: root
    }
    Binding {
        when: root.content !== null
        target: root.content
        property: "width"
        value: root.width / root.factor
    }
    Binding {
        when: root.content !== null && root.factor !== 1
        target: root.content
        property: "transform"
        value: scaling
    }

    Scale {
        id: scaling
        xScale: root.factor
        yScale: root.factor
    }
}
