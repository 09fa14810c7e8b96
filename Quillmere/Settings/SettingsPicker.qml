import QtQuick
import Quillmere.Design

// A drop-down choice row: a menu of `options` ({ value, title, subtitle, enabled }) whose trigger shows
// the title of the first option equal to `selection`, or "Choose…". The owner keeps the selection and
// writes it on `picked`.
SettingsRow {
    id: root

    property var selection
    property var options: []
    readonly property alias menu: menu
    readonly property string selectedTitle: {
        for (let i = 0; i < root.options.length; ++i) {
            if (root.options[i].value === root.selection)
                return root.options[i].title
        }
        return ""
    }

    signal picked(var value)

    controlHasBaseline: false

    ControlMenu {
        id: menu
        objectName: "settingsPicker"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width)
        menuTitle: root.title
        title: root.selectedTitle !== "" ? root.selectedTitle : qsTr("Choose\u2026")
        items: {
            const rows = []
            for (let i = 0; i < root.options.length; ++i) {
                const option = root.options[i]
                const row = {
                    itemId: String(i),
                    title: option.title,
                    selected: option.value === root.selection,
                    enabled: option.enabled !== false,
                    action: () => root.picked(option.value)
                }
                if (option.subtitle !== undefined && option.subtitle !== "")
                    row.subtitle = option.subtitle
                rows.push(row)
            }
            return rows
        }
    }
}
