import QtQuick
import QtQuick.Templates as T
import Quillmere.Design
import Quillmere.Settings

// The control of the "Keyboard shortcut" row: shows the quick-chat shortcut and, after a click, takes
// the next key combination as the new one. While it records, the preferences' isRecordingShortcut is
// raised, so the global hot key lets go and pressing the current shortcut reaches the recorder.
// Escape, a click elsewhere, a second click, the control becoming disabled or endRecording() stop it
// without a change; a refused combination says why and recording goes on.
T.Button {
    id: control

    // The desktop preferences (shortcutLabel, isRecordingShortcut, recordShortcut()).
    required property DesktopPreferences preferences

    property bool recording: false
    property string feedback: ""

    function endRecording() { recording = false }

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property string shownText: recording ? (feedback !== "" ? feedback : qsTr("Press shortcut…"))
                                                  : preferences.shortcutLabel

    focusPolicy: Qt.StrongFocus
    implicitWidth: Math.max(120, label.implicitWidth + 24)
    implicitHeight: Math.max(30, label.implicitHeight + 8)
    opacity: enabled ? 1 : 0.4

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Record quick chat shortcut")
    ControlAccessibility.role: ControlAccessibility.Button
    ControlAccessibility.title: Accessible.name
    ControlAccessibility.value: recording ? (feedback !== "" ? feedback : qsTr("Press shortcut"))
                                          : preferences.shortcutLabel
    ControlAccessibility.onPerform: clicked()

    onClicked: {
        recording = !recording
        feedback = ""
    }
    onRecordingChanged: {
        preferences.isRecordingShortcut = recording
        if (!recording && enabled)
            control.forceActiveFocus(Qt.OtherFocusReason)
    }
    onEnabledChanged: if (!enabled) recording = false
    Component.onDestruction: {
        if (control.recording)
            control.preferences.isRecordingShortcut = false
    }

    background: FieldSurface {
        focused: control.recording || control.visualFocus
        radius: 10
    }
    contentItem: Text {
        id: label
        objectName: "recorderLabel"
        text: control.shownText
        textFormat: Text.PlainText
        font: Typography.ui
        color: control.colors.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        // The refusal is longer than a shortcut: it wraps rather than being cut off.
        wrapMode: Text.Wrap
        leftPadding: 12
        rightPadding: 12
    }

    ShortcutKeyCapture {
        objectName: "keyCapture"
        anchors.fill: parent
        recording: control.recording
        onCommitted: (keyCode, modifiers, key) => {
            control.preferences.recordShortcut(keyCode, modifiers, key)
            control.recording = false
        }
        onCancelled: control.recording = false
        onRefused: (text) => { control.feedback = text }
    }
}
