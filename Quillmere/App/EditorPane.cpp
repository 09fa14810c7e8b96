/*
 * Keeps one editor object in step with the item the application model has open. The model's change
 * signal leads to follow(), which compares identifiers, drops the old editor and builds the one
 * for the new kind. Editors reach back to the model and its dialogs through callbacks holding
 * guarded pointers, so a call that arrives after the model has gone does nothing or returns a
 * neutral answer.
 */
#include "EditorPane.h"

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Collections/AgentEditor.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Collections/ProjectEditor.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/ObservedInput.h"
#include "Quillmere/ScheduledTasks/EditorNavigation.h"

namespace qm::ui {

// The inner call picks the overload that takes a prompt function, not this one. With the dialogs
// gone it gets an empty function. Every answer but save and discard ends as cancel.
QCoro::Task<EditorLeaveChoice> confirmEditorNavigation(QPointer<DialogService> dialogs)
{
    // The very question the task editor asks.
    switch (co_await confirmEditorNavigation(dialogs ? editorPrompts(*dialogs) : AskEditorPrompt())) {
    case EditorNavigationAnswer::save:
        co_return EditorLeaveChoice::save;
    case EditorNavigationAnswer::discard:
        co_return EditorLeaveChoice::discard;
    case EditorNavigationAnswer::cancel:
        break;
    }
    co_return EditorLeaveChoice::cancel;
}

EditorPane::EditorPane(QObject* parent) : QObject(parent) {}

EditorPane::~EditorPane()
{
    // Deleted here rather than left to the QObject destructor, so the editor goes while the pane's
    // own members still exist. Deleting null does nothing.
    delete m_editor.data();
}

ApplicationModel* EditorPane::model() const
{
    return m_model;
}

void EditorPane::setModel(ApplicationModel* model)
{
    if (!assignInput(m_model, model))
        return;
    disconnect(m_connection);
    if (m_model)
        m_connection = connect(m_model, &ApplicationModel::collectionEditorChanged, this, &EditorPane::follow);
    Q_EMIT modelChanged();
    // The new model may already have an item open, for which no signal will come.
    follow();
}

// Emits nothing itself: follow() signals once the state after it is settled.
void EditorPane::drop()
{
    if (m_editor)
        m_editor->deleteLater();
    m_editor = nullptr;
    m_id.reset();
    m_kind = Kind::None;
}

void EditorPane::follow()
{
    const CollectionEditor* open = m_model && m_model->collectionEditor() ? &*m_model->collectionEditor() : nullptr;
    if (!open) {
        // The identifier, not the editor pointer, tells whether something is shown, because a task
        // leaves the pointer null.
        if (m_id) {
            drop();
            Q_EMIT editorChanged();
        }
        return;
    }
    // The same item signalled again keeps its running editor and what was typed in it.
    if (m_id == open->id())
        return;
    drop();
    m_id = open->id();
    ApplicationModel& model = *m_model;
    QPointer<ApplicationModel> guarded(&model);
    auto confirm = [dialogs = QPointer<DialogService>(&model.dialogs())] { return confirmEditorNavigation(dialogs); };
    switch (open->kind()) {
    case CollectionEditor::Kind::agent: {
        m_kind = Kind::Agent;
        m_editor = new AgentEditor(
            model.scheduling(), model.catalog(), *open->agentDraft(),
            [guarded](std::optional<Agent> saved) {
                if (guarded)
                    closeAgentEditor(*guarded, saved);
            },
            confirm, this);
        break;
    }
    case CollectionEditor::Kind::project: {
        m_kind = Kind::Project;
        ProjectEditor::Application application;
        application.isStored = [guarded](const Uuid& id) {
            if (!guarded)
                return false;
            const auto& projects = guarded->projects();
            return std::any_of(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
        };
        application.agentPresets = [guarded] { return guarded ? guarded->agentPresets() : std::vector<Agent>(); };
        // This lambda is not a coroutine itself; it returns a task made elsewhere. A coroutine
        // lambda's captures live in the closure, not in the coroutine frame, so the one inside
        // captures nothing.
        application.saveProject = [guarded](Project project) -> QCoro::Task<Result<void>> {
            if (!guarded)
                return []() -> QCoro::Task<Result<void>> { co_return CancellationError{}; }();
            return guarded->saveProject(std::move(project));
        };
        auto* editor = new ProjectEditor(
            std::move(application), *open->project(),
            [guarded](std::optional<Project> saved) {
                if (guarded)
                    closeProjectEditor(*guarded, saved);
            },
            confirm, this);
        // The editor is the receiver, so both connections end with it.
        connect(&model, &ApplicationModel::projectsChanged, editor, &ProjectEditor::applicationChanged);
        connect(&model, &ApplicationModel::agentPresetsChanged, editor, &ProjectEditor::applicationChanged);
        m_editor = editor;
        break;
    }
    case CollectionEditor::Kind::task:
        m_kind = Kind::Task;
        break;
    }
    // Sent after identifier, kind and editor are all set, so a binding never reads a mix of old
    // and new.
    Q_EMIT editorChanged();
}

} // namespace qm::ui
