// Projects, agents and the collection editor of the application model.
#include "Quillmere/App/ApplicationModel.h"

#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/ScheduledTasks/TaskEditorController.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <QJSEngine>
#include <QPointer>

#include <algorithm>

namespace qm::ui {

namespace {

// The section whose screen owns an editor of this kind.
Destination::Value owningSection(CollectionEditor::Kind kind)
{
    // The switch has no default label, so a compiler set to report unhandled enumerators points
    // here when a kind is added; the return after it is reached only by a value outside the
    // enumeration.
    switch (kind) {
    case CollectionEditor::Kind::agent:
        return Destination::Agents;
    case CollectionEditor::Kind::task:
        return Destination::ScheduledTasks;
    case CollectionEditor::Kind::project:
        return Destination::Projects;
    }
    return Destination::Chat;
}

} // namespace

// Reads the open account's projects and gives the same list to this model and to the scheduling
// model. A failed read keeps the earlier list and only sets the error message.
QCoro::Task<void> ApplicationModel::refreshProjects()
{
    if (!m_localData) {
        setProjects({});
        co_return;
    }
    // The copy shares the stores: closing the account's data meanwhile makes the list fail, not dangle.
    const LocalAccountData data = *m_localData;
    auto listing = data.projects().list();
    auto listed = co_await std::move(listing);
    if (!listed) {
        setErrorMessage(listed.error().description());
        co_return;
    }
    // A list read for an account whose data was closed or switched meanwhile is not shown.
    if (!m_localData || !(m_localData->context() == data.context()))
        co_return;
    // Copied here and moved on the next line; in the other order this model would be given a
    // moved-from list.
    setProjects(*listed);
    scheduling().setProjects(std::move(*listed));
}

// A failed write goes back to the caller, and the list is not read again. After a successful write
// the result is success even if the re-read fails, which then shows only as the model's error
// message.
QCoro::Task<Result<void>> ApplicationModel::saveProject(Project project)
{
    if (!m_localData)
        co_return LocalPrivacyError{LocalPrivacyError::locked};
    const LocalAccountData data = *m_localData;
    auto upsert = data.projects().upsert(std::move(project));
    QM_CO_CHECK(co_await std::move(upsert));
    co_await refreshProjects();
    co_return Result<void>{};
}

// Both chats that use the project are stopped and closed before the store removes it, so neither
// is left working with a project that is gone. If the removal then fails, the error message is set
// and the list is not read again, but the chats stay closed.
QCoro::Task<void> ApplicationModel::deleteProject(Project project)
{
    if (!m_localData)
        co_return;
    const LocalAccountData data = *m_localData;

    // Chats using the project end their work first; they stay in place, without the project.
    if (context().projectID() == project.id) {
        QPointer<ChatContext> mainContext(&context());
        co_await chat().stopAndWait();
        if (mainContext)
            mainContext->close();
    }
    // The quick chat may not exist, so its context and session are looked up as nullable pointers.
    // The context is looked up again after the wait, during which it may have gone.
    if (QPointer<ChatContext> quickContext = otherContext(); quickContext && quickContext->projectID() == project.id) {
        if (QPointer<ChatSession> quickSession = otherSession()) {
            co_await quickSession->stopAndWait();
        }
        if (QPointer<ChatContext> still = otherContext())
            still->close();
    }

    auto removal = data.projects().remove(project.id);
    const auto removed = co_await std::move(removal);
    if (!removed) {
        setErrorMessage(removed.error().description());
        co_return;
    }
    co_await refreshProjects();
}

// Sets the project first, then tries to bring in its agent. The project stays set when the agent
// step ends early: no project chosen, one not in the list, one without an agent, or an agent
// missing from the presets.
void ApplicationModel::selectProject(std::optional<Uuid> projectID, ChatSession& session, ChatContext& context)
{
    if (session.isBusy())
        return;
    session.tools().revoke();
    context.setProject(projectID);
    // The predicate tests projectID before reading it, so with no project chosen nothing matches
    // and the search returns end().
    const auto project = std::find_if(m_projects.begin(), m_projects.end(),
                                      [&](const Project& p) { return projectID && p.id == *projectID; });
    if (project == m_projects.end() || !project->agentID)
        return;
    const auto agent = std::find_if(m_agentPresets.begin(), m_agentPresets.end(),
                                    [&](const Agent& a) { return a.id == *project->agentID; });
    if (agent == m_agentPresets.end())
        return;
    const Agent chosen = *agent; // the session's observers may replace the presets
    // The session may refuse the agent. Comparing its model and system text afterwards shows
    // whether it took it, and only then does the context get the agent's identifier.
    session.applyAgent(chosen);
    if (session.modelID() == chosen.model && session.conversation().settings.system == chosen.instructions)
        context.setAgentID(chosen.id);
}

// No agent clears the context's agent but leaves its project. An agent replaces the project only
// if it names one of its own.
void ApplicationModel::applyAgent(std::optional<Agent> agent, ChatSession& session, ChatContext& context)
{
    if (session.isBusy())
        return;
    // Checked before the tools are revoked, so an unavailable model leaves the session and the
    // context as they were.
    if (agent && !m_catalog->isAvailable(agent->model)) {
        setErrorMessage(std::string(agentModelUnavailable));
        return;
    }
    session.tools().revoke();
    session.applyAgent(agent);
    // The session refuses an agent whose model it cannot take; the context then keeps what it had.
    if (agent && (session.modelID() != agent->model || session.conversation().settings.system != agent->instructions))
        return;
    context.setAgentID(agent ? std::optional(agent->id) : std::nullopt);
    if (agent && agent->projectID)
        context.setProject(agent->projectID);
}

void ApplicationModel::createCollectionItem()
{
    if (!m_localData || scheduling().isLoading() || scheduling().isMutating())
        return;
    // With no model selected, a new task or agent draft starts with an empty model name.
    const std::string model = m_catalog->selectedModelID().value_or(std::string());
    switch (m_destination) {
    case Destination::Chat:
        return;
    case Destination::ScheduledTasks:
        if (scheduling().isStarted())
            setCollectionEditor(CollectionEditor::task(TaskDraft(std::nullopt, model)));
        return;
    case Destination::Agents:
        setCollectionEditor(CollectionEditor::agent(AgentDraft(std::nullopt, model)));
        return;
    case Destination::Projects: {
        Project fresh;
        // Drawn now, so the pane's isStored check finds no project with this identifier until the
        // new one has been saved and listed.
        fresh.id = Uuid::random();
        setCollectionEditor(CollectionEditor::project(std::move(fresh)));
        return;
    }
    }
}

void ApplicationModel::editScheduledTask(const QString& taskID)
{
    // Text that does not parse gives no identifier and so matches no task; as with an unknown
    // task, the open editor is left alone.
    const auto id = Uuid::parse(taskID.toStdString());
    for (const ScheduledTask& task : scheduling().tasks()) {
        if (id && task.id == *id) {
            // A task that runs with an agent opens with no model of its own.
            setCollectionEditor(CollectionEditor::task(TaskDraft(task, std::string())));
            return;
        }
    }
}

QObject* ApplicationModel::makeTaskEditor()
{
    const TaskDraft* draft = m_collectionEditor ? m_collectionEditor->taskDraft() : nullptr;
    if (!draft)
        return nullptr;
    // The close callback belongs to the editor, which may outlive the model, so it checks a
    // guarded pointer.
    QPointer<ApplicationModel> self(this);
    auto* editor = new TaskEditorController(
        scheduling(), catalog(), account().zeroRetentionEnabled(), *draft,
        [self] {
            if (self)
                closeTaskEditor(*self);
        },
        editorPrompts(dialogs()));
    // The editor is given no parent here, so the QML engine is made its owner and collects it once
    // no script refers to it.
    QJSEngine::setObjectOwnership(editor, QJSEngine::JavaScriptOwnership);
    return editor;
}

void ApplicationModel::closeCollectionEditor()
{
    // The kind must be read before the editor is cleared on the next line, as it decides the
    // section to return to. With no editor open the section stays.
    if (m_collectionEditor)
        setDestination(owningSection(m_collectionEditor->kind()));
    setCollectionEditor(std::nullopt);
}

} // namespace qm::ui
