pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.App
import Quillmere.Design

// A collection section (the agents, the projects): its list beside (from 900 wide) or instead of
// (narrower) the selected item's details, "Select …" while nothing is selected, the back button when
// narrow, the empty state and the delete question. The section gives its screen, its rows, its
// details and whatever it shows above the list and at its foot.
FocusScope {
    id: root

    // The application model.
    required property ApplicationModel model
    required property MasterDetailScreen collection
    // The item's name in object names: "agent" makes "agentList", "agentRows", "agentDetail".
    required property string noun
    // The list's accessible name ("Agents"), the back button's, the placeholder's and the empty state's texts.
    required property string listName
    required property string backText
    required property string placeholder
    required property string createTitle
    property bool canCreate: true
    // While the items load, the list column shows an indicator over this text instead.
    property bool loading: false
    property string loadingText
    // The list column's margins, and the rows' within it.
    property real listMargins: 0
    property real rowsMargins: 0
    property alias rows: list.model
    property alias rowDelegate: list.delegate
    // Above the list and the detail, at the list column's foot, and in the detail under the back button.
    property alias header: headerColumn.data
    property alias listFooter: listColumn.data
    property alias details: detail.data
    // The delete question.
    required property string deleteDialogName
    required property string deleteHeading
    required property string deleteMessage
    required property string deleteButton

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool wide: width >= 900
    readonly property bool empty: list.count === 0
    readonly property bool showList: root.loading || root.empty || root.wide || !root.collection.hasSelection
    readonly property bool showDetail: !root.loading && !root.empty && (root.wide || root.collection.hasSelection)

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // A layout fills its cell unless told not to: this one takes only what it shows.
        ColumnLayout {
            id: headerColumn
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 0
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The list column.
            ColumnLayout {
                id: listColumn
                objectName: root.noun + "List"
                Layout.fillHeight: true
                Layout.fillWidth: !root.showDetail
                Layout.preferredWidth: root.showDetail ? 300 : -1
                Layout.margins: root.listMargins
                visible: root.showList
                spacing: 16

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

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
                            text: root.loadingText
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
                        actionTitle: root.createTitle
                        actionEnabled: root.canCreate
                        onAction: root.collection.create()
                    }
                    ListView {
                        id: list
                        objectName: root.noun + "Rows"
                        anchors.fill: parent
                        anchors.margins: root.rowsMargins
                        // Hidden while empty too: it lies over the empty state's button and would take its clicks.
                        visible: !root.loading && !root.empty
                        clip: true
                        spacing: 8
                        activeFocusOnTab: true
                        Accessible.role: Accessible.List
                        Accessible.name: root.listName
                        ScrollBar.vertical: ControlScrollBar {}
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
                objectName: root.noun + "Detail"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: root.showDetail
                spacing: 0

                GhostButton {
                    Layout.margins: 16
                    visible: !root.wide
                    symbol: "chevron.left"
                    text: root.backText
                    onClicked: root.collection.selection = ""
                }

                // The two fill a plain item rather than taking turns in the column: a layout child that turns
                // visible after the column was arranged without it kept no size (Qt 6.4), so after a start the
                // first chosen item's details stayed 0 by 0, clipped away: nothing drawn, no button to click.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Text {
                        anchors.fill: parent
                        visible: !root.collection.hasSelection
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: root.placeholder
                        textFormat: Text.PlainText
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Flickable {
                        anchors.fill: parent
                        visible: root.collection.hasSelection
                        clip: true
                        contentHeight: detail.implicitHeight + 48
                        ScrollBar.vertical: ControlScrollBar { policy: ScrollBar.AlwaysOn }

                        ColumnLayout {
                            id: detail
                            x: 24
                            y: 24
                            width: parent.width - 48
                            spacing: 24
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: root.collection
        function onDeletingChanged() {
            deleteDialog.open = root.collection.deleting
        }
    }

    AlertDialog {
        id: deleteDialog
        objectName: root.deleteDialogName
        owner: root
        heading: root.deleteHeading
        message: root.deleteMessage
        answers: [DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject),
                  DialogAnswers.make(root.deleteButton, DialogRole.Destructive)]
        onAnswered: (index, role) => role === DialogRole.Destructive ? root.collection.startDelete()
                                                                       : root.collection.cancelDelete()
    }
}
