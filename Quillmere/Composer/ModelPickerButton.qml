pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Composer

// The chat's model, by name, and the popover that changes it: a top-level PopoverWindow below the
// button holding the searchable model list. Up or Down opens it; the application's model-picker
// message (Ctrl+Shift+M) opens it only in the window that has the keyboard. Closing it gives the
// keyboard back to the button.
DropdownButton {
    id: root

    required property CatalogStore catalog
    required property ChatSession session
    // The composers' host, whose openModelPicker this button answers; none: it answers none.
    property ComposerHost host: null
    readonly property alias state: pickerState
    readonly property alias popover: popover

    objectName: "modelPickerButton"
    title: pickerState.selectedName
    ghost: false
    size: 28
    hoverFill: true
    horizontalInset: 12
    enabled: pickerState.usable

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: pickerState.accessibleLabel
    ControlAccessibility.role: ControlAccessibility.PopUpButton
    ControlAccessibility.title: qsTr("Model")
    ControlAccessibility.value: pickerState.selectedName
    ControlAccessibility.expanded: pickerState.presented
    ToolTip.text: pickerState.help
    ToolTip.visible: root.hovered
    ToolTip.delay: 700

    onClicked: pickerState.presented = !pickerState.presented
    Keys.onDownPressed: (event) => { pickerState.presented = true; event.accepted = true }
    Keys.onUpPressed: (event) => { pickerState.presented = true; event.accepted = true }

    ModelPickerButtonModel {
        id: pickerState
        session: root.session
        catalog: root.catalog
        anchor: root
        // The button's own enabled state follows this model; the surroundings are its parent's.
        enabled: root.parent ? root.parent.enabled : true
        onFocusRequested: root.forceActiveFocus(Qt.OtherFocusReason)
    }

    Connections {
        target: root.host
        function onOpenModelPicker() { pickerState.openFromShortcut() }
    }

    PopoverWindow {
        id: popover
        objectName: "modelPickerPopover"
        anchor: root
        edge: PopoverWindow.Bottom
        open: pickerState.presented
        title: qsTr("Model")
        onDismissed: pickerState.presented = false
        onOpenChanged: open ? pickerState.popoverShown() : pickerState.popoverHidden()

        // Made anew at each opening; a file of its own given the picker's state as it is made (a
        // Loader cannot make this file's bound components in Qt 6.4).
        OnDemandLoader {
            open: popover.open
            file: Qt.resolvedUrl("ModelPickerButtonContent.qml")
            initialProperties: ({ picker: pickerState })
        }
    }
}
