import QtQuick
import Quillmere.Composer

// The content of a model picker button's popover: the searchable model list of the button's catalog,
// which commits, cancels and retries through the button's picker state.
ModelPickerContent {
    id: root

    // The picker state of the button whose popover this fills.
    required property ModelPickerButtonModel picker

    catalog: root.picker.catalog
    selectedID: root.picker.selectedID
    popoverWidth: root.picker.popoverWidth()
    screenHeight: root.picker.screenHeight()
    loading: root.picker.loading
    onCommitted: (id) => root.picker.commit(id)
    onCancelled: root.picker.presented = false
    onRetryRequested: root.picker.retry()
}
