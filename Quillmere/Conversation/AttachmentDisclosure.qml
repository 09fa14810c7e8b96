import QtQuick
import Quillmere.Design

// One attached file above a user message: its name as a disclosure, collapsed at first; expanded, the
// file's text in a small monospaced font, selectable. As wide as its name asks; the text wraps at the
// width it is given.
Item {
    id: root

    property string name
    property string contents
    property bool expanded: false
    readonly property ThemePalette colors: ThemeScope.palette

    implicitWidth: toggle.implicitWidth
    implicitHeight: toggle.height + (root.expanded ? 4 + contentsText.height : 0)

    GhostButton {
        id: toggle
        objectName: "attachment"
        anchors.right: parent.right
        width: Math.min(implicitWidth, root.width)
        symbol: root.expanded ? "chevron.down" : "chevron.left"
        text: root.name
        size: 24
        font: Typography.caption
        Accessible.name: root.name
        Accessible.description: root.expanded ? qsTr("Expanded") : qsTr("Collapsed")
        onClicked: root.expanded = !root.expanded
    }

    TextEdit {
        id: contentsText
        visible: root.expanded
        y: toggle.height + 4
        width: root.width
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: root.expanded ? root.contents : ""
        color: root.colors.secondary
        font: Typography.code
        Accessible.role: Accessible.StaticText
        Accessible.name: root.expanded ? root.contents : ""
    }
}
