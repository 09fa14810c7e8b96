import QtQuick
import QtQuick.Layouts
import Quillmere.EditorKit

// The "Model" field of every editor: a picker over the catalog's models (`options`, as
// editorModelOptions builds them) and, while the catalog's last refresh failed, that failure with
// "Retry" under the menu. The banner speaks for the field then, so the validation message waits
// until the catalog is back.
EditorPicker {
    id: root

    // The field's validation message; empty for none.
    property string validationError
    // The catalog's failure sentence; empty while the catalog is fine.
    property string catalogError

    signal retry()

    title: qsTr("Model")
    error: root.catalogError === "" ? root.validationError : ""

    SchedulingError {
        objectName: "catalogError"
        Layout.fillWidth: true
        visible: root.catalogError !== ""
        message: root.catalogError
        onRetry: root.retry()
    }
}
