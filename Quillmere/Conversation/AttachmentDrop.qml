import QtQuick

// Makes the area under it a drop target for files: a drop of local files hands their URLs, at most the
// first 21 (one more than a turn may carry, so the receiver can say so), to `received`. Anything else
// (text, links, remote URLs) is refused; reading and checking the files is the receiver's business.
DropArea {
    id: root

    // At most 21 local file URLs, in drop order.
    signal received(var urls)

    readonly property int maxFiles: 21

    function localFiles(urls) {
        const files = []
        for (let i = 0; i < urls.length && files.length < root.maxFiles; ++i) {
            const text = urls[i].toString()
            if (text.startsWith("file:///"))
                files.push(urls[i])
        }
        return files
    }

    keys: ["text/uri-list"]
    onEntered: (drag) => { drag.accepted = drag.hasUrls }
    onDropped: (drop) => {
        const files = root.localFiles(drop.urls)
        drop.accept(Qt.CopyAction)
        if (files.length > 0)
            root.received(files)
    }
}
