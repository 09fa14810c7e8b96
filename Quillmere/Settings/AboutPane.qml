import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The "About" section: the name with the product mark, the version and the publisher; in a test build
// also where new test releases are published, with a link there.
Column {
    id: root

    // The settings' host, as every pane is handed it (unused: the facts are the build's).
    required property SettingsHost host

    width: parent ? parent.width : implicitWidth
    spacing: 24

    SettingsGroup {
        objectName: "aboutGroup"
        title: qsTr("Quillmere for Linux")

        SettingsRow {
            objectName: "nameRow"
            title: qsTr("Quillmere")
            detail: qsTr("Native app for Linux")

            QuillmereMarkItem {
                objectName: "mark"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                color: ThemeScope.palette.brand
                Accessible.ignored: true
            }
        }
        SettingsValue {
            objectName: "versionRow"
            title: qsTr("Version")
            value: SettingsText.version
        }
        SettingsValue {
            objectName: "publisherRow"
            title: qsTr("Publisher")
            value: SettingsText.publisher
        }
        Column {
            objectName: "betaNote"
            visible: SettingsText.isBeta
            width: parent.width
            padding: 16
            spacing: 8
            Text {
                width: parent.width - 32
                text: SettingsText.betaNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.body
                color: ThemeScope.palette.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            GhostButton {
                objectName: "betaLink"
                visible: SettingsText.hasBetaPage
                text: qsTr("Download new betas")
                destructive: true
                horizontalInset: 0
                onClicked: Qt.openUrlExternally(SettingsText.betaPage)
            }
        }
    }
}
