import QtQuick
import Quillmere.Design

// A read-only value row: the value in the secondary colour at the trailing edge, wrapping onto more
// lines (aligned to the trailing edge) rather than being cut, and selectable.
SettingsRow {
    id: root

    property string value

    controlHasBaseline: true
    controlBaseline: valueText.y + valueText.baselineOffset

    TextEdit {
        id: valueText
        objectName: "settingsValue"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width)
        text: root.value
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        horizontalAlignment: TextEdit.AlignRight
        font: Typography.ui
        color: root.colors.secondary
        selectionColor: root.colors.selectedRow
        selectedTextColor: root.colors.ink
        activeFocusOnTab: false
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("%1: %2").arg(root.title).arg(text)
    }
}
