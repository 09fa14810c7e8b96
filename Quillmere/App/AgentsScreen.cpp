#include "AgentsScreen.h"

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Design/ObservedInput.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QCollator>

#include <algorithm>

namespace qm::ui {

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
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(agents[index]));
    return sorted;
}

AgentsScreen::AgentsScreen(QObject* parent)
    : QObject(parent),
      m_deleting([this] { Q_EMIT deletingChanged(); },
                 [](ApplicationModel& model, Agent agent) { return model.scheduling().remove(std::move(agent)); },
                 [](ApplicationModel& model) { model.setSelectedAgentID(std::nullopt); })
{
}

QObject* AgentsScreen::model() const
{
    return m_model;
}

void AgentsScreen::setModel(QObject* model)
{
    if (!assignInput(m_model, model))
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    if (m_model) {
        SchedulingModel& scheduling = m_model->scheduling();
        m_connections.push_back(connect(&scheduling, &SchedulingModel::agentsChanged, this, &AgentsScreen::refresh));
        m_connections.push_back(connect(&scheduling, &SchedulingModel::tasksChanged, this, &AgentsScreen::deletingChanged));
        m_connections.push_back(connect(&m_model->catalog(), &CatalogStore::modelsChanged, this, &AgentsScreen::changed));
        m_connections.push_back(connect(m_model, &ApplicationModel::selectedAgentIDChanged, this, &AgentsScreen::changed));
    }
    Q_EMIT modelChanged();
    refresh();
}

void AgentsScreen::refresh()
{
    m_rows.apply(m_model ? sortedByName(m_model->scheduling().agents()) : std::vector<Agent>());
    Q_EMIT changed();
}

QString AgentsScreen::selection() const
{
    return m_model ? m_model->selectedAgentIDText() : QString();
}

void AgentsScreen::setSelection(const QString& id)
{
    if (m_model)
        m_model->setSelectedAgentID(Uuid::parse(id.toStdString()));
}

const Agent* AgentsScreen::selected() const
{
    if (!m_model || !m_model->selectedAgentID())
        return nullptr;
    const auto& agents = m_model->scheduling().agents();
    const auto found = std::find_if(agents.begin(), agents.end(),
                                    [&](const Agent& agent) { return agent.id == *m_model->selectedAgentID(); });
    return found == agents.end() ? nullptr : &*found;
}

QString AgentsScreen::selectedName() const
{
    const Agent* agent = selected();
    return agent ? QString::fromStdString(agent->name) : QString();
}

QString AgentsScreen::selectedInstructions() const
{
    const Agent* agent = selected();
    return agent ? QString::fromStdString(agent->instructions) : QString();
}

QString AgentsScreen::modelTitle(const QString& modelID) const
{
    if (m_model) {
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
    return agent->temperature ? QString::fromStdString(AgentDraft::temperatureText(*agent->temperature))
                              : QStringLiteral("Model default");
}

QString AgentsScreen::deleteMessage() const
{
    const Agent* deleting = m_deleting.item();
    if (!deleting || !m_model)
        return {};
    const auto& tasks = m_model->scheduling().tasks();
    const auto users = std::count_if(tasks.begin(), tasks.end(),
                                     [&](const ScheduledTask& task) { return task.agentID == deleting->id; });
    if (users == 0)
        return QStringLiteral("This preset will be removed. Saved chats will remain.");
    return QString::number(users)
        + QStringLiteral(" scheduled task(s) use this agent. They will fail until you choose another agent or model. "
                         "Saved chats will remain.");
}

void AgentsScreen::create()
{
    if (m_model)
        m_model->createCollectionItem();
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
    draft.id = Uuid::random();
    draft.name = agent->name + " copy";
    m_model->setCollectionEditor(CollectionEditor::agent(std::move(draft)));
}

void AgentsScreen::newChat()
{
    if (const Agent* agent = selected())
        m_model->newChat(*agent);
}

void AgentsScreen::requestDelete()
{
    m_deleting.request(selected());
}

void AgentsScreen::cancelDelete()
{
    m_deleting.cancel();
}

QCoro::Task<void> AgentsScreen::confirmDelete()
{
    return m_deleting.confirm(m_model);
}

void AgentsScreen::startDelete()
{
    (void)confirmDelete();
}

void AgentsScreen::retry()
{
    if (m_model)
        (void)m_model->scheduling().reload();
}

} // namespace qm::ui
