import QtQuick
import Quillmere.Design
import Quillmere.App

// The main window's content when the application model could not be built: the sentence that says why.
Item {
    id: root

    // The state that holds the sentence; it has no model.
    required property AppState appState

    objectName: "startupError"

    // The application menu: About, Help and Quit still work without a model.
    ApplicationMenuButton {
        objectName: "startupErrorApplicationMenu"
        x: 8
        y: 8
        model: root.appState.model
    }
    Text {
        objectName: "startupErrorText"
        anchors.fill: parent
        anchors.margins: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: (root.appState.errorMessage !== "" ? root.appState.errorMessage : qsTr("Quillmere could not start."))
              + (root.appState.errorDetail !== "" ? "\n\n" + root.appState.errorDetail : "")
        font: Typography.body
        color: ThemeScope.palette.ink
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
