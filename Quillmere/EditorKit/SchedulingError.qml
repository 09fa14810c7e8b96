import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The scheduling screens' inline error: the failure sentence, selectable so it can be copied, and
// "Retry" at the top trailing corner. What a retry does is the caller's; the banner has no margin.
RowLayout {
    id: root

    property string message

    signal retry()

    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: root.message

    TextEdit {
        objectName: "errorMessage"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        text: root.message
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Typography.ui
        color: ThemeScope.palette.brand
        selectionColor: ThemeScope.palette.selectedRow
        selectedTextColor: ThemeScope.palette.ink
        activeFocusOnTab: false
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SecondaryButton {
        objectName: "retryButton"
        Layout.alignment: Qt.AlignTop
        text: qsTr("Retry")
        onClicked: root.retry()
    }
}
