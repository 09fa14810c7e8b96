import QtQuick

// A Loader whose item is made from `file` only while `open` is true, and forgotten when it turns
// false: the file and everything it imports are read on first use, not when the window is built.
// `initialProperties` give the item its required properties as it is made.
Loader {
    id: root

    property bool open: false
    property url file
    property var initialProperties: ({})

    onOpenChanged: root.load()
    Component.onCompleted: root.load()

    function load() {
        if (root.open)
            root.setSource(root.file, root.initialProperties)
        else
            root.source = ""
    }
}
