/*
 * Mirrors the application model's agent presets into a list that QML shows, and turns an
 * identifier picked there back into the agent the model applies to a chat.
 */
#include "AgentCollection.h"

#include "ApplicationModel.h"

#include <algorithm>

namespace qm::ui {

AgentCollection::AgentCollection(ApplicationModel& model) : QObject(&model), m_model(model)
{
    // The first fill is done by hand, because the signal reports just the changes that come after
    // connecting.
    m_list.apply(model.agentPresets());
    connect(&model, &ApplicationModel::agentPresetsChanged, this, [this] { m_list.apply(m_model.agentPresets()); });
}

void AgentCollection::refresh() { (void)m_model.refreshAgents(); }

void AgentCollection::apply(const QString& agentID, ChatSession* session, ChatContext* context)
{
    if (!session || !context)
        return;
    if (agentID.isEmpty()) {
        m_model.applyAgent(std::nullopt, *session, *context);
        return;
    }
    const auto& agents = m_model.agentPresets();
    // Identifiers are compared as text, so agentID has to be spelled the way toString() writes it.
    const auto agent = std::find_if(agents.begin(), agents.end(),
                                    [&](const Agent& a) { return QString::fromStdString(a.id.toString()) == agentID; });
    if (agent == agents.end())
        return;
    const Agent chosen = *agent; // applying it may replace the presets
    m_model.applyAgent(chosen, *session, *context);
}

} // namespace qm::ui
