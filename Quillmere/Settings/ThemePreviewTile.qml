import QtQuick
import Quillmere.Design

// One theme's tile in the Appearance section: a miniature window drawn in that theme's own colours
// (the System tile in those of the colour scheme in effect here), the theme's name under it, and the
// brand border and check mark when it is the current theme. The border and name follow the theme in use.
GhostButton {
    id: root

    // An AppTheme value.
    property int theme
    property string themeName
    property bool isCurrent: false

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property ThemePalette preview: ThemePalettes.of(root.theme, ThemeScope.colorScheme)

    size: 30
    horizontalInset: 0
    hoverFill: true
    text: root.themeName
    Accessible.name: qsTr("%1 appearance").arg(root.themeName)
    ControlAccessibility.selected: root.isCurrent
    ControlAccessibility.checkable: true
    ControlAccessibility.checked: root.isCurrent

    contentItem: Column {
        padding: 8
        spacing: 8

        // The miniature window.
        Item {
            objectName: "miniature"
            width: root.width - 16
            height: 76

            Rectangle {
                id: frame
                anchors.fill: parent
                radius: 10
                color: root.preview.surface
                clip: true

                // Sidebar column.
                Rectangle {
                    width: 38
                    height: parent.height
                    color: root.preview.sidebar
                    Column {
                        x: 6
                        y: 6
                        spacing: 6
                        Rectangle { width: 20; height: 3; radius: 1.5; color: root.preview.secondary; opacity: 0.6 }
                        Rectangle { width: 26; height: 9; radius: 3; color: root.preview.selectedRow }
                        Rectangle { width: 15; height: 3; radius: 1.5; color: root.preview.secondary; opacity: 0.4 }
                    }
                }
                // Content column.
                Item {
                    x: 38
                    width: parent.width - 38
                    height: parent.height
                    Column {
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 7
                        Rectangle { width: 22; height: 3; radius: 1.5; color: root.preview.ink; opacity: 0.6 }
                        Rectangle { width: parent.width; height: 3; radius: 1.5; color: root.preview.secondary; opacity: 0.5 }
                        Rectangle { width: 25; height: 3; radius: 1.5; color: root.preview.secondary; opacity: 0.4 }
                    }
                    Row {
                        x: 8
                        y: parent.height - 18
                        width: parent.width - 16
                        spacing: 8
                        Rectangle { width: Math.max(parent.width - 18, 0); height: 10; radius: 5; color: root.preview.userBubble }
                        Rectangle { width: 10; height: 10; radius: 5; color: root.preview.brand }
                    }
                }
            }
            Rectangle {
                objectName: "tileBorder"
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.color: root.isCurrent ? root.colors.brand : root.colors.border
                border.width: root.isCurrent ? 2 : 1
            }
        }

        // The name row.
        Item {
            width: root.width - 16
            height: Math.max(name.implicitHeight, 13)
            Text {
                id: name
                anchors.verticalCenter: parent.verticalCenter
                text: root.themeName
                textFormat: Text.PlainText
                font: Typography.body
                color: root.colors.ink
            }
            ControlSymbol {
                objectName: "checkMark"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: root.isCurrent
                name: "checkmark.circle.fill"
                size: 13
                color: root.colors.brand
            }
        }
    }
}
