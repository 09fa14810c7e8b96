import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit

// An EditorField whose control is a menu of `options` (ControlOption records: value, title,
// enabled). Entries are told apart by position, so two options may share a title; a disabled option
// is listed but cannot be chosen. The closed menu shows the title of the option whose value equals
// `selection`; choosing an option emits `activated` with its value (the owner writes it back).
EditorField {
    id: root

    property var selection
    property var options: []

    signal activated(var value)

    ControlMenu {
        id: menu
        objectName: "pickerMenu"
        Layout.fillWidth: true
        large: true
        menuTitle: root.title
        title: EditorPickerOptions.titleOf(root.options, root.selection)
        selectedValue: title
        items: EditorPickerOptions.menuItems(root.options, root.selection)
    }

    Connections {
        target: menu.model
        function onTriggered(itemId: string) {
            const option = EditorPickerOptions.chosen(root.options, itemId)
            if (option !== undefined)
                root.activated(option)
        }
    }
}
