pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design
import Quillmere.Conversation

// The live tool log of a chat: one row per tool call of the current turn, "name · state" and, once the
// call has ended, " · 1.2s"; a row opens to show the call's arguments and its result. Empty (and of no
// height) while the chat's executor has no calls.
Column {
    id: root

    // The ChatSession whose calls are shown; null shows nothing.
    property ChatSession session: null
    // A property, not a child: QML does not see the list model's template base as an object.
    readonly property ToolTimelineModel timeline: ToolTimelineModel {
        session: root.session
    }
    readonly property int count: root.timeline.count

    spacing: 8
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Tool activity")

    Repeater {
        model: root.timeline
        ToolTimelineRow {
            required property string label
            required property string callArguments
            required property string callResult
            required property bool hasResult
            objectName: "toolTimelineRow"
            width: root.width
            title: label
            texts: hasResult ? [callArguments, callResult] : [callArguments]
        }
    }
}
