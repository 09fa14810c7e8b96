/*
 * Edits a draft of an agent and saves it through the scheduling model. Each setter goes through
 * edit(), which replaces the draft, revalidates it and then signals. Validity also depends on the
 * catalog's models, so a catalog change runs the same check again. store() validates once more,
 * waits for the save and reports the agent through m_close; closeUnsaved() calls the same callback
 * without one. The scheduling model and the catalog are tested before use, with empty lists in
 * their place.
 */
#include "AgentEditor.h"

#include "Quillmere/EditorKit/EditorModelOptions.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Service/CatalogStore.h"

#include <QVariantMap>

namespace qm::ui {

AgentEditor::AgentEditor(SchedulingModel& scheduling, CatalogStore& catalog, AgentDraft initial, Close close,
                         ConfirmEditorNavigation confirm, QObject* parent)
    : ItemEditor(QStringLiteral("agent"), std::move(confirm), parent), m_scheduling(&scheduling), m_catalog(&catalog),
      m_initial(initial), m_draft(std::move(initial)), m_close(std::move(close))
{
    // A change of the agents can alter isExisting(), and the mutating flag decides saveBlocked();
    // neither touches the draft.
    connect(&scheduling, &SchedulingModel::agentsChanged, this, &ItemEditor::stateChanged);
    connect(&scheduling, &SchedulingModel::isMutatingChanged, this, &ItemEditor::stateChanged);
    connect(&scheduling, &SchedulingModel::projectsChanged, this, &AgentEditor::optionsChanged);
    connect(&catalog, &CatalogStore::modelsChanged, this, [this] {
        Q_EMIT optionsChanged();
        followValidation();
        Q_EMIT stateChanged();
    });
    connect(&catalog, &CatalogStore::errorMessageChanged, this, &AgentEditor::catalogErrorChanged);
    // The model options are built from the draft's own model as well as the catalog, so they must
    // follow the draft.
    connect(this, &AgentEditor::draftChanged, this, &AgentEditor::optionsChanged);
    // The starting state is set directly, without followValidation(), so no signal is sent; a
    // draft that opens with a bad temperature has its advanced group open from the start.
    const auto failure = validation();
    m_failingField = failure ? std::optional(failure->field) : std::nullopt;
    m_advanced = m_failingField == Field::temperature;
}

template <class Edit>
void AgentEditor::edit(Edit&& change)
{
    // The change is made on a copy and compared, so assigning an equal value emits nothing and a
    // binding that writes back what it read does not loop.
    AgentDraft next = m_draft;
    change(next);
    if (next == m_draft)
        return;
    m_draft = std::move(next);
    // Done before the signals, so their handlers already find the failing field and the advanced
    // group up to date.
    followValidation();
    Q_EMIT draftChanged();
    Q_EMIT stateChanged();
}

void AgentEditor::followValidation()
{
    const auto failure = validation();
    const std::optional<Field> field = failure ? std::optional(failure->field) : std::nullopt;
    // For example, a temperature that turns invalid opens the group; if the user closes it and
    // types another invalid value, the field is the same and the group stays closed. Once the
    // value is valid the field is cleared, and the next bad one opens the group again.
    if (field == m_failingField)
        return;
    m_failingField = field;
    // Only a change to the temperature being the failure opens the group; the user closes it.
    if (field == Field::temperature)
        setAdvanced(true);
}

void AgentEditor::setName(const QString& name)
{
    edit([&](AgentDraft& draft) { draft.name = name.toStdString(); });
}

void AgentEditor::setInstructions(const QString& instructions)
{
    edit([&](AgentDraft& draft) { draft.instructions = instructions.toStdString(); });
}

void AgentEditor::setModel(const QString& model)
{
    edit([&](AgentDraft& draft) { draft.model = model.toStdString(); });
}

QString AgentEditor::projectID() const
{
    return m_draft.projectID ? QString::fromStdString(m_draft.projectID->toString()) : QString();
}

void AgentEditor::setProjectID(const QString& projectID)
{
    // Text that names no identifier means no project.
    edit([&](AgentDraft& draft) { draft.projectID = Uuid::parse(projectID.toStdString()); });
}

void AgentEditor::setTemperature(const QString& temperature)
{
    edit([&](AgentDraft& draft) { draft.temperature = temperature.toStdString(); });
}

void AgentEditor::setAdvanced(bool advanced)
{
    if (m_advanced == advanced)
        return;
    m_advanced = advanced;
    Q_EMIT advancedChanged();
}

QVariantList AgentEditor::projectOptions() const
{
    static const std::vector<Project> none;
    return editorProjectOptions(m_scheduling ? m_scheduling->projects() : none);
}

QVariantList AgentEditor::modelOptions() const
{
    static const std::vector<CatalogModel> none;
    return editorModelOptions(m_catalog ? m_catalog->models() : none, m_draft.model);
}

QString AgentEditor::catalogError() const
{
    return m_catalog ? m_catalog->errorMessageText() : QString();
}

void AgentEditor::retryCatalog()
{
    if (m_catalog)
        m_catalog->refresh();
}

bool AgentEditor::isExisting() const
{
    if (!m_scheduling)
        return false;
    const auto& agents = m_scheduling->agents();
    return std::any_of(agents.begin(), agents.end(), [&](const Agent& agent) { return agent.id == m_draft.id; });
}

std::optional<EditorValidationError> AgentEditor::validation() const
{
    static const std::vector<CatalogModel> none;
    const Result<Agent> agent = m_draft.validated(m_catalog ? m_catalog->models() : none);
    if (agent)
        return std::nullopt;
    if (const auto* failure = agent.error().as<EditorValidationError>())
        return *failure;
    // A failure of any other kind is put on the name field, so that every failed validation has a
    // field to be shown at.
    return EditorValidationError(Field::name, agent.error().description());
}

bool AgentEditor::saveBlocked() const
{
    // Without a scheduling model there is nowhere to save, which counts as blocked.
    return !m_scheduling || m_scheduling->isMutating();
}

QCoro::Task<Result<void>> AgentEditor::store()
{
    static const std::vector<CatalogModel> none;
    // Validated again at the moment of saving, against the catalog's current models. The resulting
    // agent is a local of the coroutine, so edits made to the draft during the wait do not change
    // what is saved or reported.
    Result<Agent> agent = m_draft.validated(m_catalog ? m_catalog->models() : none);
    if (!agent)
        co_return agent.error();
    if (!m_scheduling)
        co_return CancellationError{};
    const Result<void> saved = co_await m_scheduling->save(*agent);
    if (!saved)
        co_return saved.error();
    // Reached only after a successful save; each failure above returns its error without calling
    // m_close.
    if (m_close)
        m_close(*agent);
    co_return Result<void>();
}

void AgentEditor::closeUnsaved()
{
    // The empty value tells the receiver that nothing was stored, where store() passes the saved
    // agent.
    if (m_close)
        m_close(std::nullopt);
}

} // namespace qm::ui
