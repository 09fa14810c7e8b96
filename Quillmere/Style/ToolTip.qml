import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

// A tooltip in the kit's colours, below the control it names and clear of it, so it never covers the
// text the control sits by (a reply above its action row); the window's edges push it back inside.
T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + 6 : 0
    margins: 6
    padding: 6
    leftPadding: 8
    rightPadding: 8
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Typography.caption
        color: ThemeScope.palette.ink
    }

    background: Rectangle {
        objectName: "toolTipSurface"
        color: ThemeScope.palette.surface
        border.color: ThemeScope.palette.border
        border.width: 1
        radius: 6
    }
}
