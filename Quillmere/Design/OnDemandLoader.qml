import QtQuick

// A Loader whose item is made from `file` only while `open` is true, and forgotten when it turns
// false: the file and everything it imports are read on first use, not when the window is built.
// `initialProperties` give the item its required properties as it is made.
Loader {
    id: root

    property bool open: false
    property url file
    property var initialProperties: ({})
    // Set once built; loading waits for it. An `open` that changes while its owner is being built (as
    // the owner's state settles) would load before `file` and `initialProperties` are sure to have
    // their values, and one that turned true and back left Qt 6.4's Loader loading an empty address.
    property bool built: false

    onOpenChanged: if (root.built) root.load()
    Component.onCompleted: {
        root.built = true
        root.load()
    }

    function load() {
        if (root.open)
            root.setSource(root.file, root.initialProperties)
        else
            root.source = ""
    }
}
