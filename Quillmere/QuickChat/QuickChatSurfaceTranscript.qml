import QtQuick
import Quillmere.Design
import Quillmere.QuickChat

// The expanded panel's transcript: the controller's chat, with every notice line of the newest reply
// while "Show message cost" is on.
QuickChatTranscript {
    id: root

    // The quick chat's controller, whose session this shows.
    required property QuickChatController controller

    session: root.controller.session
    showMessageCost: costSetting.value === true

    AppStorageValue {
        id: costSetting
        key: "showMessageCost"
        defaultValue: false
    }
}
