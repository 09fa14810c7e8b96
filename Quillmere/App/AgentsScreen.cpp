/*
 * Shows the agents as a sorted list and answers what the screen says about the selected one. The
 * scheduling model holds the agents and tasks and the catalog holds the models; the rows are a
 * sorted copy, while the texts are worked out at each call. follow() ties the three sources to the
 * signals that make QML ask again. Edit and Duplicate store nothing themselves: they hand a draft
 * to the application model's collection editor.
 */
#include "AgentsScreen.h"

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QCollator>

#include <algorithm>

namespace qm::ui {

// Sorts small pairs of key and position rather than the agents, then moves the agents into place
// in one pass.
std::vector<Agent> sortedByName(std::vector<Agent> agents)
{
    // The C locale has no collation of its own; it sorts as the root collation does.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Each name is turned into a sort key once, so a long list costs one collation per agent.
    std::vector<std::pair<QCollatorSortKey, std::size_t>> keys;
    keys.reserve(agents.size());
    for (std::size_t i = 0; i < agents.size(); ++i)
        keys.emplace_back(collator.sortKey(QString::fromStdString(agents[i].name)), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    std::vector<Agent> sorted;
    sorted.reserve(agents.size());
    // Each position occurs once among the keys, so no agent is moved from twice.
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(agents[index]));
    return sorted;
}

// Tells the base how to work with agents: where the items are, how to read and write the selected
// identifier, which signal reports a new selection, and how to remove an item. The order of the
// five is fixed by CollectionKind.
AgentsScreen::AgentsScreen(QObject* parent)
    : MasterDetailScreen(
          CollectionKind<Agent>{
              [](const ApplicationModel& model) -> const std::vector<Agent>& { return model.scheduling().agents(); },
              [](const ApplicationModel& model) -> const std::optional<Uuid>& { return model.selectedAgentID(); },
              [](ApplicationModel& model, std::optional<Uuid> id) { model.setSelectedAgentID(std::move(id)); },
              &ApplicationModel::selectedAgentIDChanged,
              [](ApplicationModel& model, Agent agent) { return model.scheduling().remove(std::move(agent)); }},
          parent)
{
}

// Each source is tied to what depends on it. For agents the rows are rebuilt before changed() goes
// out, so a handler that reads them finds the new ones. Tasks matter just to the delete question,
// which counts them; the catalog decides the selected model's title and availability.
void AgentsScreen::follow(ApplicationModel& model, std::vector<QMetaObject::Connection>& connections)
{
    SchedulingModel& scheduling = model.scheduling();
    connections.push_back(connect(&scheduling, &SchedulingModel::agentsChanged, this, [this] {
        refresh();
        Q_EMIT changed();
    }));
    connections.push_back(connect(&scheduling, &SchedulingModel::tasksChanged, this, &AgentsScreen::deletingChanged));
    connections.push_back(connect(&model.catalog(), &CatalogStore::modelsChanged, this, &AgentsScreen::changed));
}

void AgentsScreen::modelSet()
{
    // The rows are filled here because agentsChanged does not fire for agents that were loaded
    // before the model was set.
    refresh();
}

void AgentsScreen::refresh()
{
    // Without a model the rows are emptied, so none are left over from a former one.
    m_rows.apply(m_model ? sortedByName(m_model->scheduling().agents()) : std::vector<Agent>());
}

QString AgentsScreen::modelTitle(const QString& modelID) const
{
    if (m_model) {
        // Converted once, before the loop, as the catalog's identifiers are UTF-8 strings.
        const std::string id = modelID.toStdString();
        for (const CatalogModel& model : m_model->catalog().models()) {
            if (model.id == id)
                return QString::fromStdString(model.displayName);
        }
    }
    return QStringLiteral("Unavailable model");
}

QString AgentsScreen::selectedModel() const
{
    const Agent* agent = selected();
    if (!agent)
        return {};
    const QString title = modelTitle(QString::fromStdString(agent->model));
    // Beside the selected agent the shorter word is shown, so modelTitle()'s fallback is
    // recognised by its text. Changing that text in one place means changing it in both.
    return title == QLatin1String("Unavailable model") ? QStringLiteral("Unavailable") : title;
}

bool AgentsScreen::selectedModelAvailable() const
{
    const Agent* agent = selected();
    return agent && m_model && m_model->catalog().isAvailable(agent->model);
}

QString AgentsScreen::selectedTemperature() const
{
    const Agent* agent = selected();
    if (!agent)
        return {};
    // The test is for presence, not value: a temperature of 0 is shown as a number, and just a
    // missing one reads "Model default".
    return agent->temperature ? QString::fromStdString(AgentDraft::temperatureText(*agent->temperature))
                              : QStringLiteral("Model default");
}

QString AgentsScreen::deleteMessage() const
{
    const Agent* deleting = deletingItem<Agent>();
    if (!deleting || !m_model)
        return {};
    const auto& tasks = m_model->scheduling().tasks();
    // Counted afresh at each call, so the question follows the tasks while it is open. With two
    // matching tasks it begins "2 scheduled task(s) use this agent."
    const auto users = std::count_if(tasks.begin(), tasks.end(),
                                     [&](const ScheduledTask& task) { return task.agentID == deleting->id; });
    if (users == 0)
        return QStringLiteral("This preset will be removed. Saved chats will remain.");
    return QString::number(users)
        + QStringLiteral(" scheduled task(s) use this agent. They will fail until you choose another agent or model. "
                         "Saved chats will remain.");
}

void AgentsScreen::edit()
{
    if (const Agent* agent = selected())
        m_model->setCollectionEditor(CollectionEditor::agent(AgentDraft(*agent, "")));
}

void AgentsScreen::duplicate()
{
    const Agent* agent = selected();
    if (!agent)
        return;
    AgentDraft draft(*agent, "");
    // A fresh identifier keeps the draft apart from the agent it was copied from; "Writer" becomes
    // "Writer copy".
    draft.id = Uuid::random();
    draft.name = agent->name + " copy";
    m_model->setCollectionEditor(CollectionEditor::agent(std::move(draft)));
}

void AgentsScreen::newChat()
{
    if (const Agent* agent = selected())
        m_model->newChat(*agent);
}

void AgentsScreen::retry()
{
    if (m_model)
        (void)m_model->scheduling().reload();
}

} // namespace qm::ui
