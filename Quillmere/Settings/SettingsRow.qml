import QtQuick
import Quillmere.Design
import Quillmere.Settings

// One settings row: the label block (title, optional detail, optional error) on the leading side and
// one control on the trailing side, laid out by SettingsRowLayout, inset 16 points on the sides and 8
// at the top and bottom. Every row but a card's first draws a line along its top.
Item {
    id: root

    property string title
    // Empty: no detail line, no error line.
    property string detail
    property string error
    // The row's control, placed in the trailing column.
    default property alias control: controlSlot.data
    // Whether the control has a text baseline of its own to align with the title's; a control
    // without one (a switch) sits where it is put.
    property alias controlHasBaseline: layout.controlHasBaseline
    // The control's first baseline from its slot's top, when it has one.
    property real controlBaseline: 0
    // The control under the label block across the row's whole width (a sample text), not in the
    // trailing column.
    property bool controlBelow: false

    readonly property ThemePalette colors: ThemeScope.palette

    width: parent ? parent.width : implicitWidth
    implicitWidth: 400 + 32
    implicitHeight: root.controlBelow ? labelBlock.implicitHeight + 8 + controlSlot.implicitHeight + 16
                                      : layout.implicitHeight + 16

    Accessible.role: Accessible.Grouping
    Accessible.name: root.title

    SettingsRowLayout {
        id: layout
        x: 16
        y: 8
        width: Math.max(root.width - 32, 0)
        height: root.controlBelow ? labelBlock.implicitHeight : Math.max(root.height - 16, 0)
        label: labelBlock
        control: root.controlBelow ? null : controlSlot

        Item {
            id: labelBlock
            objectName: "labelBlock"
            implicitHeight: errorText.visible ? errorText.y + errorText.implicitHeight
                          : detailText.visible ? detailText.y + detailText.implicitHeight
                          : titleText.height
            baselineOffset: titleText.y + titleText.baselineOffset

            // The title, at least 30 points high and centred in that.
            Text {
                id: titleText
                objectName: "rowTitle"
                width: labelBlock.width
                height: Math.max(implicitHeight, 30)
                verticalAlignment: Text.AlignVCenter
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.body
                color: root.colors.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: detailText
                objectName: "rowDetail"
                y: titleText.height + 3
                width: labelBlock.width
                visible: root.detail !== ""
                text: root.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.caption
                color: root.colors.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Selectable, so the sentence can be copied.
            TextEdit {
                id: errorText
                objectName: "rowError"
                y: (detailText.visible ? detailText.y + detailText.implicitHeight : titleText.height) + 3
                width: labelBlock.width
                visible: root.error !== ""
                text: root.error
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Typography.caption
                color: root.colors.brand
                selectionColor: root.colors.selectedRow
                selectedTextColor: root.colors.ink
                activeFocusOnTab: false
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // The control column: the control at its trailing edge, centred in at least 30 points; or,
        // below the label, the row's whole width.
        Item {
            id: controlSlot
            objectName: "controlSlot"
            implicitHeight: Math.max(30, root.controlHeight())
            baselineOffset: root.controlBaseline
            Binding on x { when: root.controlBelow; value: 0 }
            Binding on y { when: root.controlBelow; value: layout.height + 8 }
            Binding on width { when: root.controlBelow; value: layout.width }
            Binding on height { when: root.controlBelow; value: controlSlot.implicitHeight }
        }
    }

    // The line between this row and the one above it.
    Rectangle {
        objectName: "separator"
        visible: root.y > 1
        x: 16
        width: Math.max(root.width - 32, 0)
        height: 1 / Screen.devicePixelRatio
        color: root.colors.border
    }

    function controlHeight(): real {
        let height = 0
        for (let i = 0; i < controlSlot.children.length; ++i)
            height = Math.max(height, controlSlot.children[i].implicitHeight)
        return height
    }
}
