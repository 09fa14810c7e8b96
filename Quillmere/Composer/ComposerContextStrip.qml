pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// What goes with the next message besides its text: the pending files, each removable while the chat
// is idle, and the chat context's error line (a failed import or a send that could not be prepared).
ColumnLayout {
    id: root

    required property var context
    property bool busy: false

    readonly property var attachments: root.context ? root.context.attachments : []
    readonly property string error: root.context ? root.context.error : ""

    spacing: 4
    visible: root.attachments.length > 0 || root.error !== ""

    Flow {
        Layout.fillWidth: true
        visible: root.attachments.length > 0
        spacing: 6

        Repeater {
            model: root.attachments
            delegate: Rectangle {
                id: chip
                required property var modelData
                objectName: "attachment " + chip.modelData.relativeName
                width: chipRow.implicitWidth + 16
                height: 26
                radius: 13
                color: ThemeScope.palette.userBubble

                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    ControlSymbol {
                        name: "doc.text"
                        size: 12
                        color: ThemeScope.palette.secondary
                    }
                    Text {
                        Layout.maximumWidth: 220
                        text: chip.modelData.relativeName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: Typography.caption
                        color: ThemeScope.palette.ink
                    }
                    IconButton {
                        size: 20
                        symbol: "xmark"
                        symbolSize: 10
                        enabled: !root.busy
                        Accessible.name: "Remove " + chip.modelData.relativeName
                        onClicked: root.context.removeAttachment(chip.modelData.id)
                    }
                }
            }
        }
    }

    Text {
        objectName: "contextError"
        Layout.fillWidth: true
        visible: root.error !== ""
        text: root.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.brand
    }
}
