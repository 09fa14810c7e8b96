#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Agent.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>
#include <variant>

namespace qm {

// The item open in the main window's editor pane: an agent draft, a task draft or a project, known
// by the item's identifier. The pane starts a fresh editor whenever the identifier changes. It has
// no equality on purpose: every assignment to the application model's editor reopens the pane, and
// it is never stored.
class CollectionEditor {
public:
    enum class Kind { agent, task, project };

    static CollectionEditor agent(AgentDraft draft) { return CollectionEditor(std::move(draft)); }
    static CollectionEditor task(TaskDraft draft) { return CollectionEditor(std::move(draft)); }
    static CollectionEditor project(Project project) { return CollectionEditor(std::move(project)); }

    Kind kind() const { return Kind(m_item.index()); }
    // The carried draft's or project's identifier.
    const Uuid& id() const;

    // The carried item when it is of that kind, else nullptr.
    const AgentDraft* agentDraft() const { return std::get_if<AgentDraft>(&m_item); }
    const TaskDraft* taskDraft() const { return std::get_if<TaskDraft>(&m_item); }
    const Project* project() const { return std::get_if<Project>(&m_item); }

private:
    using Item = std::variant<AgentDraft, TaskDraft, Project>; // in the order of Kind
    explicit CollectionEditor(Item item) : m_item(std::move(item)) {}

    Item m_item;
};

// What the pane does when its editor closes, over the application model's operations (`Model`), so
// that the pane's value needs neither the model's header nor a view. Each handler ends by closing
// the pane, which shows the section of the item's kind.

namespace detail {
template <class Model>
QCoro::Task<void> refreshAgentsAfterEditor(QPointer<Model> model)
{
    if (model)
        co_await model->refreshAgents();
}
} // namespace detail

// After the agent editor: a saved agent becomes the selection; the agent list is reloaded either
// way, without holding up the pane's removal.
template <class Model>
void closeAgentEditor(Model& model, const std::optional<Agent>& saved)
{
    if (saved)
        model.setSelectedAgentID(saved->id);
    model.closeCollectionEditor();
    detail::refreshAgentsAfterEditor(QPointer<Model>(&model));
}

// After the task editor, which has already selected a saved task in the scheduling model.
template <class Model>
void closeTaskEditor(Model& model)
{
    model.closeCollectionEditor();
}

// After the project editor: a saved project becomes the selection.
template <class Model>
void closeProjectEditor(Model& model, const std::optional<Project>& saved)
{
    if (saved)
        model.setSelectedProjectID(saved->id);
    model.closeCollectionEditor();
}

} // namespace qm
