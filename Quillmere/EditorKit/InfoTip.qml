import QtQuick
import QtQuick.Controls
import Quillmere.Design

// A small "info.circle" whose tooltip is `text`; screen readers meet one element named after `label`
// with the text as its description (the symbol itself is not announced).
Item {
    id: root

    required property string label
    required property string text

    implicitWidth: 20
    implicitHeight: 20
    activeFocusOnTab: true

    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("%1 information").arg(root.label)
    Accessible.description: root.text

    ControlSymbol {
        anchors.centerIn: parent
        name: "info.circle"
        size: Typography.caption.pixelSize
        color: ThemeScope.palette.secondary
        Accessible.ignored: true
    }

    // The whole square answers the pointer.
    HoverHandler {
        id: hover
    }

    ToolTip.text: root.text
    ToolTip.visible: hover.hovered || root.activeFocus
    ToolTip.delay: 400
}
