pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.EditorKit
import Quillmere.ScheduledTasks
import Quillmere.Scheduling

// The scheduled-tasks screen: the task list with its status filter and name search, the selected
// task's detail pane and the delete question. From 900 points wide the list and the detail stand
// side by side; narrower, the detail replaces the list under a back button while a task is selected.
// All data comes from the scheduling model; the page keeps only the search, the filter and the task
// awaiting the delete question.
FocusScope {
    id: root

    // The SchedulingModel and the CatalogStore.
    required property SchedulingModel scheduling
    required property CatalogStore catalog
    property bool zeroRetentionEnabled: false

    signal create()
    // Opens the editor on the task with that identifier.
    signal edit(string taskID)

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool twoColumns: width >= 900
    // The task awaiting the delete question: its identifier and name, empty while none.
    property string deletingID

    readonly property TaskListModel tasks: TaskListModel {
        scheduling: root.scheduling
    }
    readonly property TaskDetailModel detail: TaskDetailModel {
        scheduling: root.scheduling
        catalog: root.catalog
    }
    readonly property RunHistoryModel history: RunHistoryModel {
        scheduling: root.scheduling
        taskID: root.detail.taskID
    }
    // Whether any task exists at all, whatever the filter shows.
    readonly property int taskCount: root.tasks.total

    readonly property bool showListOnly: root.scheduling.isLoading || root.taskCount === 0

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            objectName: "zeroRetentionNotice"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.zeroRetentionEnabled
            text: qsTr("Tasks cannot run while Zero Data Retention is on.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.ui
            color: root.colors.brand
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        SchedulingError {
            objectName: "errorBanner"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.scheduling.errorMessage !== ""
            message: root.scheduling.errorMessage
            onRetry: root.detail.reload()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The list column, alone or at 300 points beside the root.detail.
            ColumnLayout {
                objectName: "listColumn"
                visible: root.showListOnly || root.twoColumns || !root.detail.hasSelection
                Layout.fillHeight: true
                Layout.fillWidth: root.showListOnly || !root.twoColumns
                Layout.preferredWidth: root.twoColumns && !root.showListOnly ? 300 : -1
                Layout.margins: 8
                spacing: 16

                Item {
                    objectName: "loadingState"
                    visible: root.scheduling.isLoading
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Column {
                        anchors.centerIn: parent
                        spacing: 8
                        BusyIndicator {
                            anchors.horizontalCenter: parent.horizontalCenter
                            running: parent.visible
                            Accessible.ignored: true
                        }
                        Text {
                            text: qsTr("Loading tasks\u2026")
                            textFormat: Text.PlainText
                            font: Typography.ui
                            color: root.colors.secondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }

                CollectionEmptyState {
                    objectName: "emptyState"
                    visible: !root.scheduling.isLoading && root.taskCount === 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    actionTitle: qsTr("Create task")
                    actionEnabled: root.scheduling.isStarted && !root.scheduling.isMutating
                    onAction: root.create()
                }

                ControlSearchField {
                    objectName: "searchField"
                    visible: !root.showListOnly
                    Layout.fillWidth: true
                    title: qsTr("Filter tasks by name")
                    onTextEdited: root.tasks.query = text
                }

                PillSegments {
                    objectName: "statusFilter"
                    visible: !root.showListOnly
                    Layout.alignment: Qt.AlignHCenter
                    title: qsTr("Status")
                    selection: root.tasks.filter
                    options: [
                        { value: "All", title: qsTr("All"), enabled: true },
                        { value: "Active", title: qsTr("Active"), enabled: true },
                        { value: "Paused", title: qsTr("Paused"), enabled: true }
                    ]
                    onChosen: (value) => root.tasks.filter = value
                }

                Item {
                    visible: !root.showListOnly && root.tasks.count === 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("No matching tasks.")
                        textFormat: Text.PlainText
                        font: Typography.ui
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                ListView {
                    id: list
                    objectName: "taskList"
                    visible: !root.showListOnly && root.tasks.count > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 8
                    model: root.tasks
                    keyNavigationEnabled: true
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Scheduled tasks")
                    ScrollBar.vertical: ControlScrollBar {}

                    delegate: TaskNavigationRow {
                        required property string identifier
                        width: ListView.view.width
                        onClicked: root.detail.select(identifier)
                    }
                }
            }

            Rectangle {
                visible: root.twoColumns && !root.showListOnly
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: root.colors.border
            }

            // The detail, beside the list or, narrower, under the back button.
            ColumnLayout {
                objectName: "detailColumn"
                visible: !root.showListOnly && (root.twoColumns || root.detail.hasSelection)
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                GhostButton {
                    objectName: "backButton"
                    visible: !root.twoColumns
                    Layout.margins: 16
                    text: qsTr("Back to scheduled tasks")
                    symbol: "chevron.left"
                    size: 30
                    horizontalInset: 12
                    onClicked: root.detail.clearSelection()
                }

                Item {
                    visible: !root.detail.hasSelection
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Select a task")
                        textFormat: Text.PlainText
                        font: Typography.ui
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                TaskDetailPane {
                    objectName: "detailPane"
                    visible: root.detail.hasSelection
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    detail: root.detail
                    history: root.history
                    onEdit: root.edit(root.detail.taskID)
                    onRemove: root.deletingID = root.detail.taskID
                }
            }
        }
    }

    AlertDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        owner: root
        open: root.deletingID !== ""
        heading: qsTr("Delete task?")
        message: qsTr("Future runs will stop. Already saved result chats will remain.")
        answers: [DialogAnswers.make(qsTr("Cancel"), DialogRole.Reject),
                  DialogAnswers.make(qsTr("Delete task"), DialogRole.Destructive)]
        onAnswered: (index, role) => {
            const identifier = root.deletingID
            root.deletingID = ""
            if (role === DialogRole.Destructive && identifier !== "")
                root.detail.remove(identifier)
        }
    }
}
