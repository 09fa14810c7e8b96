import QtQuick
import Quillmere.Design
import Quillmere.Conversation

// One block's inline text: selectable, read only, styled from its markdown by InlineTextRenderer (never
// read as HTML or rich text). Links open only for http and https.
TextEdit {
    id: root

    property string markdown
    property real scale: 1
    // The base size of this text in design points, before the scale.
    property real pointSize: 14
    property int weight: Font.Normal
    readonly property ThemePalette colors: ThemeScope.palette

    readOnly: true
    selectByMouse: true
    persistentSelection: false
    activeFocusOnPress: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: colors.ink
    selectionColor: colors.selectedRow
    selectedTextColor: colors.ink
    font: Typography.sized(pointSize * scale, weight)

    Accessible.role: Accessible.StaticText
    Accessible.name: getText(0, length)

    InlineTextRenderer {
        id: renderer
        document: root.textDocument
        markdown: root.markdown
        codeFamily: Typography.code.family
        codePixelSize: 13 * root.scale
        codeBackground: root.colors.userBubble
        linkColor: root.colors.brand
        lineSpacing: 7 * root.scale
    }

    onLinkActivated: link => renderer.openLink(link)

    HoverHandler {
        cursorShape: root.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
