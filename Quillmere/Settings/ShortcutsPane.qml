pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The "Shortcuts" section: a read-only card of the main keyboard shortcuts, each key a key cap.
// The quick-chat hot key is set in the General section and not listed here.
Column {
    id: root

    // The settings' host, as every pane is handed it (unused: the table is fixed).
    required property SettingsHost host

    width: parent ? parent.width : implicitWidth
    spacing: 24

    SettingsGroup {
        objectName: "shortcutsGroup"
        title: qsTr("Keyboard shortcuts")

        Repeater {
            model: SettingsText.shortcuts
            delegate: SettingsRow {
                id: shortcutRow
                required property var modelData
                objectName: "shortcut-" + modelData.title
                title: modelData.title

                // The combinations, "/" between them; one element for screen readers.
                Row {
                    objectName: "keys"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: SettingsText.spokenShortcut(shortcutRow.modelData.combinations)

                    Repeater {
                        model: shortcutRow.modelData.combinations
                        delegate: Row {
                            id: combination
                            required property var modelData
                            required property int index
                            spacing: 6
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: combination.index > 0
                                text: qsTr("/")
                                textFormat: Text.PlainText
                                font: Typography.ui
                                color: ThemeScope.palette.secondary
                                Accessible.ignored: true
                            }
                            Row {
                                spacing: 3
                                Repeater {
                                    model: combination.modelData
                                    delegate: KeyCap {
                                        required property string modelData
                                        key: modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
