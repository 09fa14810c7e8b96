pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.Design
import Quillmere.Conversation

// The tool calls and results saved with a finished reply: a "Tool calls" row per message that asked
// for calls (each call's name, then its arguments) and a "Tool result" row per result, each opening
// to its texts. Of no height when the reply has none.
Column {
    id: root

    // The reply's exchange as the transcript gives it ("toolDetails").
    property toolExchanges exchanges
    // A property, not a child: QML does not see the list model's template base as an object.
    readonly property SavedToolDetailsModel details: SavedToolDetailsModel {
        exchanges: root.exchanges
    }
    readonly property int count: root.details.count

    spacing: 8
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Saved tool activity")

    Repeater {
        model: root.details
        ToolTimelineRow {
            required title
            required texts
            objectName: "savedToolRow"
            width: root.width
        }
    }
}
