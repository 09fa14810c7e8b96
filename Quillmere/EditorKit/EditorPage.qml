import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit

// The full-pane frame of every create-and-edit screen: a back bar, then a scrolling form column (the
// title, the owner's rows, and a footer with the owner's extra actions, "Cancel" and the save
// button). The owner keeps the draft and runs the save; the page lays out, enables and routes:
// Back, "Cancel", Escape and the close message ask `cancelRequested`; the save button, Return and the
// menu's save message ask `saveRequested` only when a save is allowed.
FocusScope {
    id: root

    property string title
    // The owner's save is running: the form, Back, "Cancel" and the save button are disabled.
    property bool saving: false
    // The owner allows a save now.
    property bool canSave: false
    property string saveTitle: qsTr("Save")
    // The application's message object (navigation.notifications): its closeEditor and saveEditor.
    property EditorMessages notifications: null
    // How far the window's own buttons reach into the back bar. Linux window managers draw them outside
    // the window, so it stays 0 unless a client-side frame says otherwise.
    property real windowButtonInset: 0
    // The form's rows.
    default property alias content: rows.data
    // Extra footer controls, before "Cancel".
    property alias actions: extraActions.data

    readonly property ThemePalette colors: ThemeScope.palette
    // The form column's width: at most 620, with 32 on either side.
    readonly property real columnWidth: Math.min(620, Math.max(0, form.width - 64))

    signal cancelRequested()
    signal saveRequested()

    focus: true
    Keys.onEscapePressed: (event) => { commands.requestCancel(); event.accepted = true }
    Keys.onReturnPressed: (event) => { event.accepted = commands.requestSave() }
    Keys.onEnterPressed: (event) => { event.accepted = commands.requestSave() }

    EditorPageCommands {
        id: commands
        notifications: root.notifications
        active: root.visible
        enabled: root.enabled
        canSave: root.canSave
        saving: root.saving
        onCancel: root.cancelRequested()
        onSave: root.saveRequested()
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    // The back bar: no title, only the way back.
    Item {
        id: backBar
        objectName: "editorBackBar"
        width: root.width
        height: 46

        GhostButton {
            id: back
            objectName: "editorBack"
            anchors.verticalCenter: parent.verticalCenter
            x: Math.max(root.windowButtonInset, 16)
            circular: false
            selected: false
            hoverFill: true
            size: 30
            horizontalInset: 12
            symbol: "chevron.left"
            text: qsTr("Back")
            enabled: !root.saving
            Accessible.name: qsTr("Back")
            ToolTip.text: qsTr("Back (Escape)")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: commands.requestCancel()
        }

        // The bar's hairline, while the form is scrolled beneath it.
        Rectangle {
            objectName: "editorBackBarHairline"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            visible: !form.atYBeginning
            color: root.colors.border
        }
    }

    Flickable {
        id: form
        objectName: "editorForm"
        anchors.top: backBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: !root.saving
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48 + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ControlScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: column
            objectName: "editorColumn"
            x: (form.width - width) / 2
            y: 48
            width: root.columnWidth
            spacing: 28

            Text {
                objectName: "editorTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.sized(28, Font.DemiBold)
                color: root.colors.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            ColumnLayout {
                id: rows
                Layout.fillWidth: true
                spacing: 28
            }

            RowLayout {
                objectName: "editorFooter"
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8

                RowLayout {
                    id: extraActions
                    spacing: 8
                }
                Item {
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "editorCancel"
                    large: true
                    text: qsTr("Cancel")
                    enabled: !root.saving
                    onClicked: commands.requestCancel()
                }
                PrimaryButton {
                    objectName: "editorSave"
                    large: true
                    text: root.saving ? qsTr("Saving\u2026") : root.saveTitle
                    enabled: commands.saveAllowed
                    busy: root.saving
                    onClicked: commands.requestSave()
                }
            }
        }
    }
}
