import QtQuick
import Quillmere.Composer

// The project and agent menu of a composer's selectors row, for the row's host, chat and context.
ComposerContextPicker {
    id: root

    // The selectors row that shows this menu.
    required property ComposerSelectors selectors

    host: root.selectors.host
    session: root.selectors.session
    context: root.selectors.context
}
