pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.App
import Quillmere.Design
import Quillmere.EditorKit

// The agents section: the agents in name order beside (from 900 wide) or instead of (narrower) the
// selected agent's details and actions; the scheduling model's error above with Retry; "Delete
// agent?" before a delete. The selection is the application model's.
FocusScope {
    id: root

    // The application model.
    required property var model

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool wide: width >= 900
    readonly property bool loading: root.model.scheduling.isLoading
    readonly property bool empty: list.count === 0
    readonly property bool mutating: root.model.scheduling.isMutating
    readonly property bool showList: root.loading || root.empty || root.wide || !screen.hasSelection
    readonly property bool showDetail: !root.loading && !root.empty && (root.wide || screen.hasSelection)

    objectName: "agentsView"

    AgentsScreen {
        id: screen
        model: root.model
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The scheduling model's error, with Retry.
        SchedulingError {
            objectName: "schedulingError"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.model.scheduling.errorMessage !== ""
            message: root.model.scheduling.errorMessage
            onRetry: screen.retry()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The list column.
            Item {
                objectName: "agentList"
                Layout.fillHeight: true
                Layout.fillWidth: !root.showDetail
                Layout.preferredWidth: root.showDetail ? 300 : -1
                visible: root.showList

                // An indeterminate indicator over its label, in the middle of the section.
                Column {
                    anchors.centerIn: parent
                    visible: root.loading
                    spacing: 8
                    BusyIndicator {
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: root.loading
                        Accessible.ignored: true
                    }
                    Text {
                        text: qsTr("Loading agents\u2026")
                        textFormat: Text.PlainText
                        font: Typography.ui
                        color: root.colors.secondary
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: text
                    }
                }
                CollectionEmptyState {
                    anchors.fill: parent
                    visible: !root.loading && root.empty
                    actionTitle: qsTr("Create agent")
                    actionEnabled: !root.mutating
                    onAction: screen.create()
                }
                ListView {
                    id: list
                    objectName: "agentRows"
                    anchors.fill: parent
                    anchors.margins: 8
                    // Hidden while empty too: it lies over the empty state's button and would take its clicks.
                    visible: !root.loading && !root.empty
                    clip: true
                    spacing: 8
                    model: screen.rows
                    activeFocusOnTab: true
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Agents")
                    ScrollBar.vertical: ControlScrollBar {}
                    delegate: GhostButton {
                        id: row
                        required property string identifier
                        required property string name
                        required property string instructions
                        required property string modelID
                        width: ListView.view.width
                        height: label.implicitHeight + 16
                        selected: screen.selection === row.identifier
                        horizontalInset: 0
                        text: row.name
                        Accessible.name: row.name
                        Accessible.description: screen.modelTitle(row.modelID)
                        Accessible.selected: row.selected
                        onClicked: screen.selection = row.identifier
                        contentItem: ColumnLayout {
                            id: label
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                Layout.minimumHeight: 30
                                Layout.leftMargin: 8
                                verticalAlignment: Text.AlignVCenter
                                text: row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: Typography.weighted(Typography.ui, Font.Medium)
                                color: root.colors.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                Layout.leftMargin: 8
                                text: screen.modelTitle(row.modelID)
                                textFormat: Text.PlainText
                                font: Typography.caption
                                color: root.colors.secondary
                            }
                            Text {
                                Layout.fillWidth: true
                                Layout.leftMargin: 8
                                Layout.bottomMargin: 8
                                text: row.instructions
                                textFormat: Text.PlainText
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                font: Typography.ui
                                color: root.colors.secondary
                            }
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                visible: root.showList && root.showDetail
                color: root.colors.border
            }

            // The detail.
            ColumnLayout {
                objectName: "agentDetail"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: root.showDetail
                spacing: 0

                GhostButton {
                    Layout.margins: 16
                    visible: !root.wide
                    symbol: "chevron.left"
                    text: qsTr("Back to agents")
                    onClicked: screen.selection = ""
                }

                // The two fill a plain item rather than taking turns in the column: a layout child that turns
                // visible after the column was arranged without it kept no size (Qt 6.4), so after a start the
                // first chosen agent's details stayed 0 by 0, clipped away: nothing drawn, no button to click.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Text {
                        anchors.fill: parent
                        visible: !screen.hasSelection
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Select an agent")
                        textFormat: Text.PlainText
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Flickable {
                        anchors.fill: parent
                        visible: screen.hasSelection
                        clip: true
                        contentHeight: detail.implicitHeight + 48
                        ScrollBar.vertical: ControlScrollBar { policy: ScrollBar.AlwaysOn }

                        ColumnLayout {
                            id: detail
                            x: 24
                            y: 24
                            width: parent.width - 48
                            spacing: 24

                            Text {
                                Layout.fillWidth: true
                                text: screen.selectedName
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: Typography.sized(22, Font.DemiBold)
                                color: root.colors.ink
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }

                            Flow {
                                Layout.fillWidth: true
                                spacing: 8
                                enabled: !root.mutating
                                SecondaryButton {
                                    symbol: "square.and.pencil"
                                    text: qsTr("New chat with agent")
                                    enabled: screen.selectedModelAvailable
                                    onClicked: screen.newChat()
                                }
                                SecondaryButton {
                                    text: qsTr("Edit")
                                    onClicked: screen.edit()
                                }
                                SecondaryButton {
                                    text: qsTr("Duplicate")
                                    onClicked: screen.duplicate()
                                }
                                SecondaryButton {
                                    text: qsTr("Delete")
                                    destructive: true
                                    onClicked: screen.requestDelete()
                                }
                            }

                            Text {
                                Layout.fillWidth: true
                                visible: !screen.selectedModelAvailable
                                text: qsTr("Model unavailable. Choose another in Edit.")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: root.colors.brand
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                Accessible.ignored: !visible
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                RowLayout {
                                    spacing: 4
                                    Text {
                                        text: qsTr("Instructions")
                                        textFormat: Text.PlainText
                                        font: Typography.weighted(Typography.body, Font.DemiBold)
                                        color: root.colors.ink
                                    }
                                    InfoTip {
                                        label: qsTr("Instructions")
                                        text: qsTr("Sent as a system message. Changes apply to future chats and scheduled runs.")
                                    }
                                }
                                TextEdit {
                                    Layout.fillWidth: true
                                    text: screen.selectedInstructions
                                    textFormat: TextEdit.PlainText
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: TextEdit.Wrap
                                    font: Typography.ui
                                    color: root.colors.ink
                                    selectionColor: root.colors.selectedRow
                                    selectedTextColor: root.colors.ink
                                    activeFocusOnTab: false
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }

                            Rectangle {
                                Layout.fillWidth: true
                                implicitHeight: 1
                                color: root.colors.border
                            }

                            GridLayout {
                                columns: 2
                                columnSpacing: 16
                                rowSpacing: 8
                                Text { text: qsTr("Model"); textFormat: Text.PlainText; color: root.colors.secondary }
                                Text {
                                    text: screen.selectedModel
                                    textFormat: Text.PlainText
                                    color: root.colors.ink
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: qsTr("Model: %1").arg(text)
                                }
                                Text { text: qsTr("Temperature"); textFormat: Text.PlainText; color: root.colors.secondary }
                                Text {
                                    text: screen.selectedTemperature
                                    textFormat: Text.PlainText
                                    color: root.colors.ink
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: qsTr("Temperature: %1").arg(text)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: screen
        function onDeletingChanged() {
            deleteDialog.open = screen.deleting
        }
    }

    AlertDialog {
        id: deleteDialog
        objectName: "deleteAgentDialog"
        owner: root
        heading: qsTr("Delete agent?")
        message: screen.deleteMessage
        firstButton: qsTr("Delete agent")
        firstIsDestructive: true
        secondButton: qsTr("Cancel")
        onAnswered: (code) => code === 1000 ? screen.startDelete() : screen.cancelDelete()
    }
}
