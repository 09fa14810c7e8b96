pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// One reply of the model: its tool calls (live or saved), the answer drawn from its markdown (or "Working…" until
// its first text), the action row (copy, and retry on the last turn), the failure or stop notice and the
// notice lines (the charge and billing remarks; only the warnings unless costs are shown).
Column {
    id: root

    required property int index
    required property string text
    required property bool latest
    required property bool working
    required property bool copied
    required property string notice
    required property bool stopped
    required property list<var> noticeLines
    required property toolExchanges toolDetails
    required property bool hasToolDetails

    required property TranscriptModel transcript
    required property ChatSession session
    property real scale: 1
    // The transcript's scrolling area, for the code blocks' headers.
    property Flickable flickable: null
    // The transcript's one message menu, which opens here for this reply.
    property ListMenu menu: null
    // The live tool log while this reply shows it.
    property ToolTimeline liveTools: null

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool canSend: session !== null && session.canSend

    spacing: 8
    Accessible.role: Accessible.ListItem
    Accessible.name: root.working ? qsTr("Quillmere is working") : qsTr("Quillmere response")

    function retry() { root.transcript.regenerate() }

    // The reply's context menu: Copy, and Retry on the last turn.
    function menuItems() {
        const copy = { itemId: "copy", title: qsTr("Copy"), enabled: root.text !== "",
                       action: () => root.transcript.copyMessage(root.index) }
        if (!root.latest)
            return [copy]
        return [copy, { itemId: "retry", title: qsTr("Retry"), enabled: root.canSend, action: () => root.retry() }]
    }
    function openMenu(x: real, y: real) {
        if (root.menu)
            root.menu.openAt(root, x, y, qsTr("Response"), root.menuItems, null)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => root.openMenu(eventPoint.position.x, eventPoint.position.y)
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            root.openMenu(0, 0)
            event.accepted = true
        }
    }

    // The last reply shows the chat's live tool log while it has calls (they are this turn's); any
    // other reply, and the last one once the log is emptied (a loaded chat), its saved tool exchange.
    // Each is made only for a reply that can have it (a Repeater of at most one: a Loader cannot make
    // the file's bound components in Qt 6.4).
    Repeater {
        model: root.latest ? 1 : 0
        onItemAdded: (index, item) => root.liveTools = item as ToolTimeline
        ToolTimeline {
            objectName: "toolTimeline"
            width: root.width
            visible: count > 0
            session: root.session
        }
    }
    Repeater {
        model: root.hasToolDetails ? 1 : 0
        SavedToolDetails {
            objectName: "savedToolDetails"
            width: root.width
            visible: (root.liveTools === null || !root.liveTools.visible) && count > 0
            exchanges: root.toolDetails
        }
    }

    MessageHoverActions {
        id: block
        objectName: "replyActions"
        width: root.width
        alignment: Qt.AlignLeft
        copied: root.copied

        Row {
            visible: root.working
            height: root.working ? 42 : 0
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Quillmere is working")

            BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                running: root.working
                Accessible.ignored: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Working…")
                textFormat: Text.PlainText
                font: Typography.body
                color: root.colors.secondary
                Accessible.ignored: true
            }
        }

        MarkdownView {
            objectName: "answer"
            visible: !root.working
            width: parent.width
            height: visible ? implicitHeight : 0
            text: root.text
            scale: root.scale
            transcript: root.flickable
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Quillmere response")

            // The reply's named "Copy" action for screen readers, on a leaf of its own over the answer
            // (the answer's blocks stay readable one by one); an empty reply copies nothing.
            Item {
                objectName: "replyCopyAction"
                anchors.fill: parent
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Quillmere response")
                ControlAccessibility.role: ControlAccessibility.StaticText
                ControlAccessibility.title: qsTr("Quillmere response")
                ControlAccessibility.actions: ["Copy"]
                ControlAccessibility.onActionTriggered: (name) => {
                    if (name === "Copy" && root.text !== "")
                        root.transcript.copyMessage(root.index)
                }
            }
        }

        actions: [
            IconButton {
                objectName: "copyResponse"
                symbol: root.copied ? "checkmark" : "doc.on.doc"
                enabled: root.text.length > 0
                ToolTip.text: root.copied ? qsTr("Copied") : qsTr("Copy response")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: root.copied ? qsTr("Response copied") : qsTr("Copy response")
                onClicked: root.transcript.copyMessage(root.index)
            },
            IconButton {
                objectName: "retryResponse"
                visible: root.latest
                symbol: "arrow.clockwise"
                enabled: root.canSend
                ToolTip.text: qsTr("Retry response")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: qsTr("Retry response")
                onClicked: root.retry()
            }
        ]
    }

    Rectangle {
        objectName: "notice"
        visible: root.notice !== ""
        width: Math.min(root.width, 768)
        height: visible ? Math.max(noticeText.height, retryButton.visible ? retryButton.height : 0) + 24 : 0
        radius: 10
        color: root.colors.brandSoft

        ControlSymbol {
            id: noticeIcon
            x: 12
            y: 12
            name: root.stopped ? "stop.circle" : "exclamationmark.circle"
            color: root.colors.brand
        }
        TextEdit {
            id: noticeText
            objectName: "noticeText"
            x: noticeIcon.x + noticeIcon.width + 8
            y: 12
            width: parent.width - x - 12 - (retryButton.visible ? retryButton.width + 8 : 0)
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.notice
            font: Typography.caption
            color: root.colors.brand
            selectionColor: root.colors.selectedRow
            Accessible.role: Accessible.StaticText
            Accessible.name: root.notice
        }
        SecondaryButton {
            id: retryButton
            objectName: "retryNotice"
            visible: root.latest
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 6
            text: qsTr("Retry")
            enabled: root.canSend
            onClicked: root.retry()
        }
    }

    Repeater {
        model: root.noticeLines
        Text {
            required property var modelData
            objectName: "noticeLine"
            width: Math.min(root.width, 768)
            text: modelData.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.caption
            color: modelData.error ? root.colors.brand : root.colors.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.text
        }
    }
}
