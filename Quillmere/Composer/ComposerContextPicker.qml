import QtQuick
import QtQuick.Controls
import Quillmere.Design
import Quillmere.Composer
import Quillmere.Conversation

// The chat's project and agent menu. It shows the context as it is; a choice goes to the application
// through the composers' host, which ignores it while the chat is busy and turns the chat's local
// access off.
ControlMenu {
    id: root

    required property ComposerHost host
    required property ChatSession session
    required property ChatContext context

    objectName: "contextPicker"
    menuTitle: qsTr("Chat context")
    title: picker.title
    symbol: picker.symbol
    ghost: picker.ghost
    selectedValue: picker.selectedValue
    edge: PopoverWindow.Top
    size: 28
    hoverFill: true
    horizontalInset: 12
    enabled: picker.enabled
    ToolTip.text: picker.help
    ToolTip.visible: root.hovered
    ToolTip.delay: 700

    ContextPickerModel {
        id: picker
        session: root.session
        context: root.context
        catalog: root.host.catalog
        projects: root.host.projects
        agents: root.host.agents
        hasLocalData: root.host.hasLocalData
        menu: root.model
        onProjectChosen: (id) => root.host.selectProject(id, root.session, root.context)
        onAgentChosen: (id) => root.host.applyAgent(id, root.session, root.context)
    }
}
