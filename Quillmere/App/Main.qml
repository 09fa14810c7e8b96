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

    // The window's own keys, in every state, a start-up failure included: Ctrl+W closes the window
    // (through its close guard), Ctrl+Q quits.
    MainCommands {
        id: windowCommands
        model: window.model
    }
    Shortcut { sequence: "Ctrl+W"; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: windowCommands.quit() }

    Loader {
        id: content
        objectName: "mainWindowContent"
        anchors.fill: parent
        sourceComponent: window.model ? rootView : errorScreen
    }

    // Qt 6.4's linter does not follow the file's ids into a component.
    // qmllint disable unqualified
    Component {
        id: rootView
        Item {
            RootView {
                anchors.fill: parent
                model: window.model
            }
            MainShortcuts {
                model: window.model
            }
        }
    }

    Component {
        id: errorScreen
        Item {
            objectName: "startupError"
            // The application menu: About, Help and Quit still work without a model.
            ApplicationMenuButton {
                objectName: "startupErrorApplicationMenu"
                x: 8
                y: 8
                model: window.model
            }
            Text {
                objectName: "startupErrorText"
                anchors.fill: parent
                anchors.margins: 24
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: (window.appState.errorMessage !== "" ? window.appState.errorMessage : qsTr("Quillmere could not start."))
                      + (window.appState.errorDetail !== "" ? "\n\n" + window.appState.errorDetail : "")
                font: Typography.body
                color: ThemeScope.palette.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    // qmllint enable unqualified
}
