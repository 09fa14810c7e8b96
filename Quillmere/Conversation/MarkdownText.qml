import QtQuick
import Quillmere.Design
import Quillmere.Conversation

// One block's inline text: selectable, read only, styled from its markdown by InlineTextRenderer (never
// read as HTML or rich text). Links open only for http and https. Laid out at its base sizes (whole
// pixels) and drawn at `scale` times them, so a scaled size such as 17.5 is exact.
ScaledTextFrame {
    id: root

    property string markdown
    property real scale: 1
    // The base size of this text in design points, before the scale.
    property real pointSize: 14
    property int weight: Font.Normal
    property alias color: edit.color
    property alias wrapMode: edit.wrapMode
    // What screen readers announce the text as.
    property int accessibleRole: Accessible.StaticText
    readonly property ThemePalette colors: ThemeScope.palette

    factor: scale

    TextEdit {
        id: edit

        readOnly: true
        selectByMouse: true
        persistentSelection: false
        activeFocusOnPress: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        color: root.colors.ink
        selectionColor: root.colors.selectedRow
        selectedTextColor: root.colors.ink
        font: Typography.sized(root.pointSize, root.weight)

        Accessible.role: root.accessibleRole
        Accessible.name: getText(0, length)

        InlineTextRenderer {
            id: renderer
            document: edit.textDocument
            markdown: root.markdown
            codeFamily: Typography.code.family
            codePixelSize: 13
            codeBackground: root.colors.userBubble
            linkColor: root.colors.brand
            lineSpacing: 7
        }

        onLinkActivated: link => renderer.openLink(link)

        HoverHandler {
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
}
