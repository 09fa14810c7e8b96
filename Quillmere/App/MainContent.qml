import QtQuick
import Quillmere.App

// The main window's content when the application model could be built: the root view, and the
// window's shortcuts for the application commands.
Item {
    id: root

    // The application model.
    required property ApplicationModel model

    RootView {
        anchors.fill: parent
        model: root.model
    }
    MainShortcuts {
        model: root.model
    }
}
