import QtQuick
import Quillmere.Design

// A section of the main window that comes with a later version: its name, centred.
FocusScope {
    id: root

    property string title

    Text {
        anchors.centerIn: parent
        text: root.title
        textFormat: Text.PlainText
        font: Typography.emptyHeading
        color: ThemeScope.palette.secondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
