import QtQuick
import Quillmere.Design

// A named symbol at a point size and weight, centred in the kit's 18 x 18 box so icons of different
// shapes line up; a larger symbol overflows the box without changing the layout. Decorative: the
// control around it carries the name.
Item {
    id: root

    property string name
    property real size: 13
    property int weight: Font.Normal
    property color color: ThemeScope.palette.ink

    implicitWidth: 18
    implicitHeight: 18
    Accessible.ignored: true

    SymbolGlyph {
        anchors.centerIn: parent
        width: Math.ceil(root.size * 1.6) + 2
        height: width
        name: root.name
        size: root.size
        weight: root.weight
        color: root.color
    }
}
