pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Quillmere.Design
import Quillmere.App

// The main window (MainWindowContent): the root view of the application when its model could be
// built, else the sentence that says why it could not. The window carries the desktop's own
// decorations; the application builds it when it is opened and destroys it when it closes.
Window {
    id: window

    required property AppState appState
    readonly property ApplicationModel model: appState.model

    title: qsTr("Quillmere")
    width: 1280
    height: 820
    minimumWidth: 480
    minimumHeight: 600
    color: ThemeScope.palette.surface

    // The window's own key, in every state, a start-up failure included: Ctrl+W closes the window
    // (through its close guard). Ctrl+Q is the application's, in every window (KeyMonitor).
    Shortcut { sequence: "Ctrl+W"; onActivated: window.close() }

    // The root view and the window's shortcuts for the model, else the start-up error alone: each a
    // file of its own given what it shows as it is made (a Loader cannot make this file's bound
    // components in Qt 6.4).
    Loader {
        id: content
        objectName: "mainWindowContent"
        anchors.fill: parent
        Component.onCompleted: {
            if (window.model)
                content.setSource(Qt.resolvedUrl("MainContent.qml"), { model: window.model })
            else
                content.setSource(Qt.resolvedUrl("StartupErrorView.qml"), { appState: window.appState })
        }
    }
}
