#include "AgentCollection.h"

#include "ApplicationModel.h"

namespace qm::ui {

AgentCollection::AgentCollection(ApplicationModel& model) : QObject(&model), m_model(model)
{
    m_list.apply(model.agentPresets());
    connect(&model, &ApplicationModel::agentPresetsChanged, this, [this] { m_list.apply(m_model.agentPresets()); });
}

void AgentCollection::refresh() { (void)m_model.refreshAgents(); }

} // namespace qm::ui
