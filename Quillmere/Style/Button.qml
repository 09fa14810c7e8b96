import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

T.Button {
    id: control
    implicitWidth: 100
    implicitHeight: 30
    background: Rectangle { radius: 15; color: ThemeScope.palette.userBubble }
    contentItem: Text { text: control.text; color: ThemeScope.palette.ink; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
}
