pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.Conversation
import Quillmere.Scheduling
import Quillmere.LocalAccess

// A chat's local-access and attachment strip: the attach button with its tip and import progress, the
// "Local access" menu with its tip, the pending files as removable chips and the chat context's error
// line, all one drop target for files. It shows the chat as it is (the session's grant, the context's
// files and error); the only state of its own is the mode being asked for, in `state`.
// `session` and `context` are the chat's; the catalog, account, projects and whether the account's
// local data is open are the application's.
Item {
    id: root

    required property CatalogStore catalog
    required property AccountModel account
    required property ProjectListModel projects
    required property bool hasLocalData
    required property ChatSession session
    required property ChatContext context
    readonly property alias state: controls

    readonly property bool importing: root.context ? root.context.importingFiles : false
    readonly property var attachments: root.context ? root.context.attachments : []
    readonly property string error: root.context ? root.context.error : ""
    readonly property bool zeroRetention: root.account ? root.account.zeroRetentionEnabled : false

    // One row of the access menu: Off can always be chosen, the others only while the chat is idle and
    // its model has tool calling.
    function modeItem(mode: string): var {
        return {
            itemId: mode,
            title: controls.titleOf(mode),
            selected: controls.mode === mode,
            enabled: mode === "off" || controls.toolModesChoosable,
            action: () => controls.choose(mode)
        }
    }

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    HarnessControlsModel {
        id: controls
        session: root.session
        context: root.context
        catalog: root.catalog
        account: root.account
        projects: root.projects
        onFolderRequested: folderPanel.ask()
    }

    // The choosers are made for each asking: a strip that never asks for a file or a folder builds
    // neither.
    OnDemandLoader {
        id: filePanel
        file: Qt.resolvedUrl("AttachmentChooser.qml")
        initialProperties: ({ context: root.context, controls: controls })
        function ask() {
            filePanel.open = false
            filePanel.open = true
            if (filePanel.status !== Loader.Ready)
                controls.chooserFailed(FileChoosers.unavailableSentence)
        }
    }
    OnDemandLoader {
        id: folderPanel
        file: Qt.resolvedUrl("WorkspaceFolderPanel.qml")
        initialProperties: ({ controls: controls })
        function ask() {
            folderPanel.open = false
            folderPanel.open = true
            if (folderPanel.status !== Loader.Ready)
                controls.chooserFailed(FileChoosers.unavailableSentence)
        }
    }

    LocalAccessConfirmation {
        owner: root
        mode: controls.confirmingMode
        fullAccessDisclosure: controls.fullAccessDisclosure
        billingDisclosure: controls.billingDisclosure
        onConfirmed: controls.confirm()
        onCancelled: controls.cancelConfirmation()
    }

    AttachmentDrop {
        anchors.fill: parent
        onReceived: (urls) => controls.dropFiles(urls)
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 4

        RowLayout {
            objectName: "controlRow"
            Layout.fillWidth: true
            spacing: 8
            enabled: root.hasLocalData

            IconButton {
                objectName: "attachButton"
                size: 28
                symbol: "paperclip"
                symbolSize: 13
                enabled: !controls.busy && !root.importing
                Accessible.name: qsTr("Attach text files")
                ToolTip.text: qsTr("Attach text files")
                ToolTip.visible: hovered
                ToolTip.delay: 700
                onClicked: filePanel.ask()
            }
            InfoTip {
                objectName: "attachmentsTip"
                label: qsTr("Attachments")
                text: qsTr("UTF-8 text/code only. Up to 20 files, 64 KiB each, 128 KiB total. ")
                      + (root.zeroRetention
                         ? qsTr("Included text leaves this computer for inference. Zero Data Retention prevents operator content storage.")
                         : qsTr("Included text leaves this computer for inference and enters bounded encrypted operator request logs."))
            }
            ControlSymbol {
                id: progress
                objectName: "importProgress"
                visible: root.importing
                name: "arrow.clockwise"
                size: 12
                color: ThemeScope.palette.secondary
                Accessible.role: Accessible.ProgressBar
                Accessible.name: qsTr("Importing files")
                RotationAnimator on rotation {
                    running: progress.visible && !SystemAppearance.reduceMotion
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
            Item {
                Layout.fillWidth: true
            }
            ControlMenu {
                id: accessMenu
                objectName: "localAccessMenu"
                menuTitle: qsTr("Local access")
                ghost: true
                title: controls.modeTitle
                symbol: controls.mode === "off" ? "lock" : "desktopcomputer"
                edge: PopoverWindow.Bottom
                items: [root.modeItem("off"), root.modeItem("askEveryTime"), root.modeItem("readOnlyWorkspace"),
                        root.modeItem("fullAccess")]
            }
            InfoTip {
                objectName: "localAccessTip"
                label: qsTr("Local access")
                text: qsTr("Off by default. Selecting a project grants no access. Workspace tools send file text to inference and may incur charges.")
            }
        }

        Flickable {
            id: chips
            objectName: "attachmentChips"
            Layout.fillWidth: true
            Layout.preferredHeight: chipRow.implicitHeight + (chipScroll.visible ? chipScroll.height : 0)
            visible: root.attachments.length > 0
            clip: true
            contentWidth: chipRow.implicitWidth
            contentHeight: chipRow.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: ControlScrollBar {
                id: chipScroll
                policy: chips.contentWidth > chips.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Row {
                id: chipRow
                spacing: 6

                Repeater {
                    model: root.attachments
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        objectName: "attachment " + chip.modelData.relativeName
                        width: chipContent.implicitWidth + 8
                        height: chipContent.implicitHeight + 8
                        radius: height / 2
                        color: ThemeScope.palette.userBubble

                        Row {
                            id: chipContent
                            x: 4
                            y: 4
                            spacing: 4
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                leftPadding: 6
                                text: chip.modelData.relativeName
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                                font: Typography.caption
                                color: ThemeScope.palette.ink
                            }
                            IconButton {
                                size: 28
                                symbol: "xmark"
                                symbolSize: 13
                                enabled: !root.importing
                                Accessible.name: qsTr("Remove attachment %1").arg(chip.modelData.relativeName)
                                onClicked: root.context.removeAttachment(chip.modelData.id)
                            }
                        }
                    }
                }
            }
        }

        TextEdit {
            objectName: "contextError"
            Layout.fillWidth: true
            visible: root.error !== ""
            text: root.error
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            font: Typography.caption
            color: ThemeScope.palette.brand
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
