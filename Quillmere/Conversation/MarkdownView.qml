pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Quillmere.Design
import Quillmere.Conversation

// One assistant reply drawn from its markdown: blocks in one column at most 768 wide, centred, 16 apart.
// A block keeps its delegate while later blocks or its own text change, so a streamed update lays out
// only the block that grew.
Item {
    id: root

    property string text
    property real scale: 1
    // The transcript's scrolling area, so code blocks keep their header in view.
    property Flickable transcript: null

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property alias blocks: blockModel

    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    MarkdownBlockModel {
        id: blockModel
        text: root.text
    }

    Column {
        id: column
        width: Math.min(768, root.width)
        x: (root.width - width) / 2
        spacing: 16

        Repeater {
            model: blockModel
            delegate: DelegateChooser {
                role: "kind"

                DelegateChoice {
                    roleValue: "paragraph"
                    MarkdownText {
                        id: paragraph
                        required property string text
                        width: column.width
                        markdown: paragraph.text
                        scale: root.scale
                    }
                }

                DelegateChoice {
                    roleValue: "heading"
                    MarkdownText {
                        id: heading
                        required property string text
                        required property int level
                        width: column.width
                        markdown: heading.text
                        scale: root.scale
                        pointSize: heading.level === 1 ? 24 : heading.level === 2 ? 20 : 16
                        weight: Font.DemiBold
                        accessibleRole: Accessible.Heading
                    }
                }

                DelegateChoice {
                    roleValue: "code"
                    CodeBlock {
                        required language
                        required text
                        width: column.width
                        scale: root.scale
                        transcript: root.transcript
                    }
                }

                DelegateChoice {
                    roleValue: "list"
                    Column {
                        id: list
                        required property list<string> markers
                        required property list<string> items
                        width: column.width
                        spacing: 8

                        Repeater {
                            model: list.items.length
                            Row {
                                id: item
                                required property int index
                                spacing: 8

                                ScaledTextFrame {
                                    id: marker
                                    width: Math.max(20, implicitWidth)
                                    factor: root.scale

                                    Text {
                                        horizontalAlignment: Text.AlignRight
                                        text: list.markers[item.index]
                                        textFormat: Text.PlainText
                                        color: root.colors.ink
                                        font: Typography.body
                                    }
                                }
                                MarkdownText {
                                    width: list.width - marker.width - item.spacing
                                    markdown: list.items[item.index]
                                    scale: root.scale
                                }
                            }
                        }
                    }
                }

                DelegateChoice {
                    roleValue: "quote"
                    Row {
                        id: quote
                        required property string text
                        width: column.width
                        spacing: 12

                        Rectangle {
                            width: 3
                            height: quoteText.height
                            radius: 1
                            color: root.colors.border
                        }
                        MarkdownText {
                            id: quoteText
                            width: quote.width - 3 - quote.spacing
                            markdown: quote.text
                            scale: root.scale
                            color: root.colors.secondary
                        }
                    }
                }

                DelegateChoice {
                    roleValue: "table"
                    MarkdownTable {
                        required headers
                        required rows
                        width: column.width
                        scale: root.scale
                    }
                }

                DelegateChoice {
                    roleValue: "rule"
                    Item {
                        width: column.width
                        height: 17
                        Rectangle {
                            y: 8
                            width: parent.width
                            height: 1
                            color: root.colors.border
                        }
                    }
                }
            }
        }
    }
}
