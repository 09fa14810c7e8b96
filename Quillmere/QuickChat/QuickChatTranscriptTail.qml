pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Conversation

// The end of the quick chat's transcript, the footer of its list: the running turn's tools, a spinner
// while an answer streams, only the newest reply's error (with "Retry") and notice lines, and the end
// marker the view scrolls to. The list makes it and hands it nothing: it reads the list it ends and
// that list's transcript.
Column {
    id: tail

    // The list this ends, and the transcript that list shows.
    readonly property TranscriptListView list: ListView.view as TranscriptListView
    readonly property TranscriptModel transcript: tail.list ? tail.list.transcript : null
    readonly property ChatSession session: tail.transcript ? tail.transcript.session : null
    readonly property ThemePalette colors: ThemeScope.palette
    // The newest reply: the last row when it answers the last turn.
    readonly property bool lastReplyFailed: newest.kind === "assistant" && newest.state === "error" && newest.notice.length > 0

    objectName: "quickTranscriptTail"
    x: 20
    width: tail.list ? tail.list.width - 40 : 0
    topPadding: tail.list && tail.list.count > 0 ? 16 : 0
    spacing: 16

    // The newest row's roles, read without a delegate (which may be scrolled away).
    QtObject {
        id: newest
        readonly property string kind: newest.read(TranscriptModel.KindRole, "")
        readonly property string state: newest.read(TranscriptModel.StateRole, "")
        readonly property string notice: newest.read(TranscriptModel.NoticeRole, "")
        readonly property var noticeLines: newest.read(TranscriptModel.NoticeLinesRole, [])
        // Read again whenever the model says its rows changed.
        property int revision: 0
        function read(role: int, fallback: var): var {
            void newest.revision
            const model = tail.transcript
            const row = model ? model.rowCount() - 1 : -1
            if (row < 0)
                return fallback
            const value = model.data(model.index(row, 0), role)
            return value === undefined ? fallback : value
        }
    }
    Connections {
        target: tail.transcript
        function onDataChanged() { newest.revision++ }
        function onRowsInserted() { newest.revision++ }
        function onRowsRemoved() { newest.revision++ }
        function onModelReset() { newest.revision++ }
    }

    ToolTimeline {
        width: tail.width
        visible: count > 0
        session: tail.session
    }
    BusyIndicator {
        objectName: "quickStreaming"
        visible: tail.session !== null && tail.session.isStreaming
        running: visible
        width: 20
        height: 20
        Accessible.name: qsTr("Quillmere is working")
    }
    Column {
        objectName: "quickReplyError"
        visible: tail.lastReplyFailed
        width: tail.width
        spacing: 8
        Text {
            width: parent.width
            text: newest.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.body
            color: tail.colors.brand
            Accessible.role: Accessible.StaticText
            Accessible.name: newest.notice
        }
        SecondaryButton {
            objectName: "quickRetry"
            text: qsTr("Retry")
            enabled: tail.session !== null && tail.session.canSend
            onClicked: tail.transcript.regenerate()
        }
    }
    Repeater {
        model: newest.kind === "assistant" ? newest.noticeLines : []
        Text {
            required property var modelData
            objectName: "quickNoticeLine"
            width: tail.width
            text: modelData.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Typography.caption
            color: modelData.error ? tail.colors.brand : tail.colors.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.text
        }
    }
    // The end of the transcript.
    Item {
        objectName: "quickBottom"
        width: 1
        height: 4
    }
}
