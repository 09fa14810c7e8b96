import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.ToolApproval

// One selectable block of the approval's details, with an optional small label above it; `text` is
// marked text, shown with each line in the order it runs.
ColumnLayout {
    id: root

    property string label
    property string text
    property bool monospaced: false

    Layout.fillWidth: true
    spacing: 2

    Text {
        visible: root.label !== ""
        text: root.label
        textFormat: Text.PlainText
        font: Typography.caption
        color: ThemeScope.palette.secondary
        Accessible.ignored: true
    }
    TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        text: ApprovalText.inRunOrder(root.text)
        font: root.monospaced ? Typography.monospacedSized(11) : Typography.ui
        color: ThemeScope.palette.ink
        selectionColor: ThemeScope.palette.selectedRow
        Accessible.role: Accessible.StaticText
        Accessible.name: root.label !== "" ? qsTr("%1: %2").arg(root.label).arg(root.text) : root.text
    }
}
