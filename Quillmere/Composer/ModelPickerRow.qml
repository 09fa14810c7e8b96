import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design

// One catalog model in the model list: its name, a one-line caption, a checkmark on the chat's model
// (its place kept when absent) and the highlight, with the exact prices, context and capabilities as
// its tooltip and accessible hint. An unavailable model is greyed, never highlighted, and cannot be
// chosen or focused.
Item {
    id: root

    property string modelId
    property string name
    property string caption
    property string details
    property bool available: true
    property bool selected: false
    property bool highlighted: false
    property string accessibleValue

    signal chosen()
    signal entered()

    implicitHeight: 52
    height: 52
    activeFocusOnTab: root.available

    Accessible.role: Accessible.ListItem
    Accessible.name: root.name
    Accessible.description: root.details
    Accessible.selectable: true
    Accessible.selected: root.selected
    Accessible.focusable: root.available
    Accessible.onPressAction: if (root.available) root.chosen()
    ControlAccessibility.role: ControlAccessibility.ListItem
    ControlAccessibility.title: root.name
    ControlAccessibility.value: root.accessibleValue
    ControlAccessibility.help: root.details
    ControlAccessibility.selected: root.selected
    ControlAccessibility.onPerform: if (root.available) root.chosen()
    enabled: root.available

    onActiveFocusChanged: if (activeFocus) root.entered()
    Keys.onSpacePressed: root.chosen()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: ThemeScope.palette.selectedRow
        visible: root.highlighted && root.available
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.available
        onEntered: root.entered()
        onClicked: root.chosen()
    }

    ToolTip.text: root.details
    ToolTip.visible: pointer.containsMouse
    ToolTip.delay: 700

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: root.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Typography.weighted(Typography.ui, Font.Medium)
                color: root.available ? ThemeScope.palette.ink : ThemeScope.palette.secondary
            }
            ControlSymbol {
                name: "checkmark"
                size: 13
                color: ThemeScope.palette.brand
                opacity: root.selected ? 1 : 0
                Accessible.ignored: true
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.caption
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Typography.caption
            color: ThemeScope.palette.secondary
        }
    }
}
