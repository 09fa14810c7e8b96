import QtQuick
import Quillmere.Design

// The attachment open panel: the desktop's file chooser (through its portal where there is one, else
// Qt's own in a window of its own), for several files, never a folder, confirmed with "Attach". Every file can be chosen (a README or a
// Makefile is text too; the reading refuses what is not), text files are a filter to switch to. Only
// local files come back: a chooser that offers remote places hands over their URLs, which are dropped
// here rather than downloaded.
Item {
    id: root

    // The chosen files, in the chooser's order; not sent when cancelled or when nothing local was chosen.
    signal chosen(var urls)

    // Shows the chooser; "" when it opened, otherwise the sentence saying why it could not.
    function choose(): string { return FileChoosers.open(dialog) }
    // What an answer of the chooser gives (a separate step so tests can pass their own URLs).
    function localFiles(urls) {
        const files = []
        for (let i = 0; i < urls.length; ++i) {
            const text = urls[i].toString()
            if (text.startsWith("file:///"))
                files.push(urls[i])
        }
        return files
    }

    FileChooser {
        id: dialog
        title: qsTr("Attach files")
        fileMode: FileChooser.OpenFiles
        acceptLabel: qsTr("Attach")
        nameFilters: [qsTr("All files (*)"), qsTr("Text files (*.txt *.text *.md *.markdown *.json *.xml *.yaml *.yml *.toml *.csv *.tsv *.log *.rs *.py *.swift *.js *.ts *.tsx *.jsx *.sh *.sql *.css *.html *.c *.h *.cpp *.hpp *.java *.go *.rb)")]
        onAccepted: {
            const files = root.localFiles(dialog.selectedFiles)
            if (files.length > 0)
                root.chosen(files)
        }
    }
}
