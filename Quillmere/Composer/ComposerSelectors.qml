import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.Conversation
import Quillmere.Composer

// The selectors row of a composer: the model picker button, ending at the row's middle, and with the
// composers' host and a chat context the project and agent menu beginning there; the button alone
// sits at the trailing end.
RowLayout {
    id: root

    required property CatalogStore catalog
    required property ChatSession session
    // The composers' host and the chat's context; without both there is no context picker.
    property ComposerHost host: null
    property ChatContext context: null

    readonly property bool hasContextPicker: root.host !== null && root.context !== null

    spacing: 4

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: modelButton.implicitHeight
        ModelPickerButton {
            id: modelButton
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width)
            catalog: root.catalog
            session: root.session
            host: root.host
        }
    }
    Item {
        visible: root.hasContextPicker
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: contextLoader.implicitHeight
        OnDemandLoader {
            id: contextLoader
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width)
            open: root.hasContextPicker
            file: Qt.resolvedUrl("ComposerSelectorsContextPicker.qml")
            initialProperties: ({ selectors: root })
        }
    }
}
