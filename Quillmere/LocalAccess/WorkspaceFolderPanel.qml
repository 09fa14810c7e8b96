import QtQuick
import Quillmere.Design
import Quillmere.LocalAccess

// The workspace folder chooser as the local-access strip asks for it: the desktop's folder chooser
// (through its portal where there is one), confirmed with "Use folder as workspace", shown as soon as
// this is made. Made for each asking.
Item {
    id: root

    // The strip's model, which gets the answer (or why no chooser could be shown).
    required property HarnessControlsModel controls

    Component.onCompleted: {
        const problem = FileChoosers.open(dialog)
        if (problem !== "")
            root.controls.chooserFailed(problem)
    }

    FileChooser {
        id: dialog
        fileMode: FileChooser.Folder
        title: qsTr("Choose a workspace folder")
        acceptLabel: qsTr("Use folder as workspace")
        onAccepted: root.controls.folderChosen(dialog.selectedFolder)
        onRejected: root.controls.folderCancelled()
    }
}
