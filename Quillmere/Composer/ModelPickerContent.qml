pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.Composer

// The model popover's card: "Loading models…" while a first load runs with nothing to list, else a
// search field over the catalog's models (available first, the unavailable under their heading), the
// error banner with "Retry" after a failed refresh, and the keyboard through a PopoverKeyboardCapture:
// Up and Down move the highlight, Return chooses it, Escape closes. It chooses nothing itself.
ControlPopoverSurface {
    id: root

    required property CatalogStore catalog
    required property string selectedID
    required property real popoverWidth
    // The available height of the screen the popover opens on; negative when unknown.
    property real screenHeight: -1
    property bool loading: false

    readonly property string error: root.catalog ? root.catalog.errorMessage : ""
    readonly property bool hasError: root.catalog ? root.catalog.errorMessage !== "" : false
    readonly property bool showsProgress: root.loading && !root.models.hasModels
    readonly property real contentWidth: Math.max(0, root.popoverWidth - 10)

    signal committed(string id)
    signal cancelled()
    signal retryRequested()

    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Models")

    // The visible models and the highlight.
    readonly property ModelPickerListModel models: ModelPickerListModel {
        catalog: root.catalog
        selectedID: root.selectedID
        screenHeight: root.screenHeight
        onCommitted: (id) => root.committed(id)
        onCancelled: root.cancelled()
        onHighlightedIDChanged: if (root.models.highlightedRow >= 0) rows.positionViewAtIndex(root.models.highlightedRow, ListView.Contain)
    }

    PopoverKeyboardCapture {
        onMove: (step) => root.models.move(step)
        onCommit: root.models.commit()
        onCancel: root.models.cancel()
    }

    Item {
        objectName: "loading"
        visible: root.showsProgress
        width: root.popoverWidth
        height: root.showsProgress ? 96 : 0
        Text {
            anchors.centerIn: parent
            text: qsTr("Loading models…")
            textFormat: Text.PlainText
            font: Typography.ui
            color: ThemeScope.palette.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    ColumnLayout {
        visible: !root.showsProgress
        x: 4
        y: 4
        width: root.contentWidth - 8
        height: root.showsProgress ? 0 : implicitHeight
        spacing: 4

        ControlSearchField {
            id: search
            objectName: "modelSearch"
            Layout.fillWidth: true
            Layout.margins: 4
            title: qsTr("Search models")
            onTextEdited: root.models.query = search.text
            Component.onCompleted: search.focusText()
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: ThemeScope.palette.border
        }

        ColumnLayout {
            objectName: "errorBanner"
            visible: root.hasError
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: qsTr("Models could not be refreshed.")
                textFormat: Text.PlainText
                font: Typography.ui
                color: ThemeScope.palette.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: root.models.hasModels
                text: qsTr("Showing the last loaded catalog.")
                textFormat: Text.PlainText
                font: Typography.caption
                color: ThemeScope.palette.secondary
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.error
                textFormat: Text.PlainText
                font: Typography.caption
                color: ThemeScope.palette.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            SecondaryButton {
                objectName: "retryButton"
                text: qsTr("Retry")
                onClicked: root.retryRequested()
            }
        }

        Text {
            objectName: "emptyText"
            visible: root.models.count === 0
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            text: root.models.emptyText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: Typography.ui
            color: ThemeScope.palette.secondary
        }

        ListView {
            id: rows
            objectName: "modelRows"
            visible: root.models.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: root.models.count > 0 ? root.models.listHeight : 0
            clip: true
            model: root.models
            spacing: 4
            topMargin: 4
            bottomMargin: 4
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ControlScrollBar {}
            // The highlighted row is in view from the start.
            Component.onCompleted: if (root.models.highlightedRow >= 0) rows.positionViewAtIndex(root.models.highlightedRow, ListView.Contain)

            delegate: Column {
                id: entry
                required property string modelId
                required property string name
                required property string caption
                required property string details
                required property bool available
                required property bool selected
                required property bool highlighted
                required property bool startsUnavailable
                required property string accessibleValue

                width: rows.width

                Text {
                    visible: entry.startsUnavailable
                    width: parent.width
                    height: 32
                    leftPadding: 8
                    rightPadding: 8
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Unavailable")
                    textFormat: Text.PlainText
                    font: Typography.caption
                    color: ThemeScope.palette.secondary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                ModelPickerRow {
                    objectName: "model " + entry.modelId
                    width: parent.width
                    modelId: entry.modelId
                    name: entry.name
                    caption: entry.caption
                    details: entry.details
                    available: entry.available
                    selected: entry.selected
                    highlighted: entry.highlighted
                    accessibleValue: entry.accessibleValue
                    onChosen: root.models.choose(entry.modelId)
                    onEntered: root.models.hover(entry.modelId)
                }
            }
        }
    }
}
