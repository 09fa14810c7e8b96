import QtQuick
import Quillmere.App
import Quillmere.ScheduledTasks

// The scheduled-tasks section: the scheduling page over the application model's scheduling model and
// catalog; creating and editing open the editor pane.
SchedulingPage {
    id: section

    // The application model.
    required property ApplicationModel model

    scheduling: section.model.scheduling
    catalog: section.model.catalog
    zeroRetentionEnabled: section.model.account.zeroRetentionEnabled
    onCreate: section.model.createCollectionItem()
    onEdit: (taskID) => section.model.editScheduledTask(taskID)
}
