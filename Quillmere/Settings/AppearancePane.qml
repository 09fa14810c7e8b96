pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The "Appearance" section: the theme from four preview tiles, the aurora backdrop on or off, and the
// transcript's text size with a live preview. The theme and the text size are the window preferences,
// which store them and apply them to every open window at once.
Column {
    id: root

    // What the settings read and do of the application.
    required property SettingsHost host

    readonly property string appearance: root.host.appearance
    readonly property var themes: [
        { theme: AppTheme.System, name: QT_TR_NOOP("System") },
        { theme: AppTheme.Light, name: QT_TR_NOOP("Light") },
        { theme: AppTheme.Dark, name: QT_TR_NOOP("Dark") },
        { theme: AppTheme.Red, name: QT_TR_NOOP("Red") }
    ]
    // A stored appearance that is none of the four counts as System.
    readonly property string currentTheme: root.appearance === "Light" || root.appearance === "Dark"
                                           || root.appearance === "Red" ? root.appearance : "System"

    width: parent ? parent.width : implicitWidth
    spacing: 24

    AppStorageValue {
        id: showAurora
        key: "showAurora"
        defaultValue: true
    }

    SettingsGroup {
        objectName: "themeGroup"
        title: qsTr("Theme")

        Row {
            id: tiles
            objectName: "themeTiles"
            width: parent.width
            padding: 8
            spacing: 12
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Theme")

            Repeater {
                model: root.themes
                delegate: ThemePreviewTile {
                    id: tile
                    required property var modelData
                    objectName: "tile-" + tile.modelData.name
                    width: (tiles.width - 16 - 3 * tiles.spacing) / 4
                    theme: tile.modelData.theme
                    themeName: qsTr(tile.modelData.name)
                    isCurrent: tile.modelData.name === root.currentTheme
                    onClicked: root.host.appearance = tile.modelData.name
                }
            }
        }
        SettingsToggle {
            objectName: "auroraRow"
            title: qsTr("Show aurora")
            detail: qsTr("Animated background behind new chats and sign-in.")
            checked: showAurora.value
            onToggled: (on) => showAurora.value = on
        }
    }

    SettingsGroup {
        objectName: "transcriptGroup"
        title: qsTr("Transcript")

        SettingsPicker {
            objectName: "textSizeRow"
            title: qsTr("Text size")
            detail: qsTr("Applies to conversation messages and code.")
            selection: root.host.textSize
            options: [{ value: "Small", title: qsTr("Small") }, { value: "Default", title: qsTr("Default") },
                      { value: "Large", title: qsTr("Large") }]
            onPicked: (value) => root.host.textSize = value
        }
        SettingsRow {
            objectName: "previewRow"
            title: qsTr("Preview")
            // The sample wraps as a transcript line does: across the whole row, not in a narrow column.
            controlBelow: true

            ScaledTextFrame {
                objectName: "previewText"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                factor: root.host.transcriptScale

                Text {
                    text: qsTr("The quick brown fox jumps over the lazy dog.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Typography.sized(14)
                    color: ThemeScope.palette.ink
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
