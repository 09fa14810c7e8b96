import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

// The one body every push button of the kit is drawn with; PrimaryButton, SecondaryButton, GhostButton,
// IconButton and DropdownButton only choose its kind and sizes. It decides the geometry, font, fill,
// hover and press feedback, the focus ring and their animations.
T.Button {
    id: control

    enum Kind { Primary, Secondary, Ghost, Icon, Dropdown }

    property int kind: ControlButton.Secondary
    // A tall button with the larger font; wins over `size`.
    property bool large: false
    // A circle of the control's height (a ghost button gets capsule ends but keeps its width).
    property bool circular: false
    // Draws the selection fill (ghost rows, pills).
    property bool selected: false
    // The control's height when not large (a ghost button's minimum height).
    property real size: 30
    // Whether hover and press change the fill.
    property bool hoverFill: true
    property real horizontalInset: 12
    // The destructive role: the label is drawn in the brand colour.
    property bool destructive: false
    // Whether the focus ring shows: where the keyboard came by a key (Tab, Shift+Tab), unless the
    // button's place says otherwise.
    property bool focusRingShown: control.visualFocus
    // Optional symbol before (or instead of) the text.
    property string symbol
    property real symbolSize: 13
    property int symbolWeight: Font.Normal

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property real controlHeight: large ? 44 : size
    readonly property bool square: kind === ControlButton.Icon
                                   || (circular && kind !== ControlButton.Ghost)
    readonly property real cornerRadius: kind === ControlButton.Icon || kind === ControlButton.Ghost
                                         ? (circular ? controlHeight / 2 : 10) : controlHeight / 2
    readonly property real sidePadding: square ? 0 : (large ? 24 : horizontalInset)
    // Its work is under way and its label says so ("Saving…"): while it cannot be pressed, the label
    // and what a kind of button adds are drawn in full ink on the faded fill, a status to read (3:1
    // and more in every theme) rather than a choice that is off.
    property bool busy: false
    readonly property color foreground: busy && !enabled ? colors.ink
                                        : dimmed(kind === ControlButton.Primary && enabled ? colors.onAccent
                                                 : destructive ? colors.brand : colors.ink)
    readonly property bool filledAtRest: kind === ControlButton.Secondary || kind === ControlButton.Dropdown
    readonly property bool motion: !SystemAppearance.reduceMotion
    // Pressing dims the whole button; the dimming follows the press in 0.08 s.
    property real pressOpacity: pressed ? 0.78 : 1

    // A part's colour as drawn: at 40 % of its opacity while the button is disabled. A disabled button
    // fades its parts by their colours rather than by its own opacity, which looks the same without a
    // layer: a symbol's texture drawn at an opacity needs a shader of its own (under the software
    // rasteriser about 1.5 MB a window, for as long as the window lives), while faded colours reuse
    // those every window already has. Parts a kind of button adds use it too.
    function dimmed(base: color): color {
        return control.enabled ? base : Qt.rgba(base.r, base.g, base.b, base.a * 0.4)
    }
    Behavior on pressOpacity {
        enabled: control.motion
        NumberAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: pressOpacity
    // A pressed button fades as one picture, not layer by layer. A disabled one draws its parts
    // faded each (see dimmed()): an offscreen layer costs a window's first frame a render pass of its
    // own (a panel's first show took twice as long for one disabled send button), and at rest the only
    // difference is a label tinted a little by the fill under it. A button not drawn at all (a row's
    // menu until the row is hovered) needs no picture, whose texture and renderer would stay for nothing.
    layer.enabled: enabled && opacity > 0 && opacity < 1
    font: Typography.weighted(large ? Typography.body : Typography.ui,
                              kind === ControlButton.Ghost || kind === ControlButton.Icon ? Font.Normal : Font.Medium)
    leftPadding: sidePadding
    rightPadding: sidePadding
    topPadding: 0
    bottomPadding: 0
    spacing: 6
    implicitWidth: square ? controlHeight : implicitContentWidth + leftPadding + rightPadding
    implicitHeight: square ? controlHeight : Math.max(controlHeight, implicitContentHeight)

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Screen readers see the button through the bridge: the exact enabled and shown state, and a press
    // that clicks (a checkable button toggles first, as a click does). Kinds of button that mean more
    // (a menu's trigger and rows, the switch, pills) set their role and title over these.
    ControlAccessibility.role: ControlAccessibility.Button
    ControlAccessibility.title: Accessible.name
    ControlAccessibility.checkable: checkable
    ControlAccessibility.checked: checked
    ControlAccessibility.onPerform: {
        if (checkable) {
            toggle()
            toggled()
        }
        clicked()
    }

    contentItem: ControlButtonContent {
        symbol: control.symbol
        title: control.text
        color: control.foreground
        font: control.font
        symbolSize: control.symbolSize
        symbolWeight: control.symbolWeight
    }

    background: Item {
        implicitWidth: control.square ? control.controlHeight : 0
        implicitHeight: control.controlHeight

        // At rest.
        Rectangle {
            anchors.fill: parent
            radius: control.cornerRadius
            color: control.dimmed(control.kind === ControlButton.Primary ? control.colors.brand
                                  : control.filledAtRest ? control.colors.userBubble : "transparent")
        }
        // Hovered (enabled, with hover fill).
        Rectangle {
            anchors.fill: parent
            radius: control.cornerRadius
            color: control.filledAtRest ? control.colors.selectedRow : control.colors.hover
            opacity: control.kind !== ControlButton.Primary && control.hovered && control.enabled
                     && control.hoverFill ? 1 : 0
            Behavior on opacity {
                enabled: control.motion
                NumberAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        // Pressed (enabled, with hover fill).
        Rectangle {
            anchors.fill: parent
            radius: control.cornerRadius
            color: control.colors.selectedRow
            opacity: control.kind !== ControlButton.Primary && control.pressed && control.enabled
                     && control.hoverFill ? 1 : 0
            Behavior on opacity {
                enabled: control.motion
                NumberAnimation { duration: 80; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        // Selected, whatever the kind.
        Rectangle {
            anchors.fill: parent
            radius: control.cornerRadius
            color: control.dimmed(control.colors.selectedRow)
            visible: control.selected
        }
    }

    // The hover tint of a primary button lies over its label too.
    Rectangle {
        parent: control
        anchors.fill: parent
        z: 1
        radius: control.cornerRadius
        color: control.colors.onAccent
        opacity: control.kind === ControlButton.Primary && control.hovered && control.enabled ? 0.08 : 0
        Behavior on opacity {
            enabled: control.motion
            NumberAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
    }
    // The focus ring: 2 points wide, from 3 to 1 points outside the button's edge.
    Rectangle {
        objectName: "focusRing"
        parent: control
        anchors.fill: parent
        anchors.margins: -3
        z: 2
        radius: control.cornerRadius
        color: "transparent"
        border.width: 2
        border.color: control.focusRingShown ? control.colors.brand : "transparent"
    }
}
