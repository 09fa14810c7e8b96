import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The kit's on/off toggle: the label, then a 36 x 22 capsule with a sliding knob at the trailing edge,
// on a ghost button whose whole row toggles. Compact: the switch alone, without label or inset.
ControlButton {
    id: control

    property bool compact: false

    kind: ControlButton.Ghost
    checkable: true
    size: 30
    hoverFill: true
    horizontalInset: compact ? 0 : 8

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    ControlAccessibility.role: ControlAccessibility.Switch

    contentItem: RowLayout {
        spacing: 8
        Text {
            visible: !control.compact && control.text !== ""
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.foreground
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Item {
            visible: !control.compact
            Layout.fillWidth: control.text === ""
            Layout.minimumWidth: 12
        }
        Item {
            id: track
            objectName: "track"
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            implicitWidth: 36
            implicitHeight: 22

            // On and off are two layers crossfading with the toggle, so a theme switch recolours at
            // once and only the toggle itself animates.
            readonly property real on: control.checked ? 1 : 0
            property real shown: on
            Behavior on shown {
                enabled: control.motion
                NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }

            Rectangle {
                anchors.fill: parent
                radius: 11
                color: control.dimmed(control.colors.selectedRow)
            }
            Rectangle {
                anchors.fill: parent
                radius: 11
                color: control.dimmed(control.colors.brand)
                opacity: parent.shown
            }
            Item {
                objectName: "knob"
                x: 3 + (parent.width - 22) * parent.shown
                y: 3
                width: 16
                height: 16
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: control.dimmed(control.colors.ink)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: control.dimmed(control.colors.onAccent)
                    opacity: track.shown
                }
            }
        }
    }
}
