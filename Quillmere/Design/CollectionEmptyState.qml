import QtQuick
import Quillmere.Design

// What the projects, agents and scheduled-task screens show while their list is empty: one
// call-to-action button in the middle of all the space offered, over a faded aurora.
Item {
    id: root

    property string actionTitle
    property bool actionEnabled: true

    signal action()

    implicitWidth: 480
    implicitHeight: 360

    AuroraBackdrop {
        anchors.centerIn: parent
        width: Math.min(parent.width, 480)
        height: Math.min(parent.height, 360)
        nominalSize: Qt.size(480, 360)
        opacity: 0.4
    }
    PrimaryButton {
        objectName: "emptyStateAction"
        anchors.centerIn: parent
        text: root.actionTitle
        enabled: root.actionEnabled
        onClicked: root.action()
    }
}
