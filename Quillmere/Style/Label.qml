import QtQuick
import QtQuick.Templates as T
import Quillmere.Design

T.Label {
    color: ThemeScope.palette.ink
    linkColor: ThemeScope.palette.brand
    font: Typography.ui
}
