/*
 * Mirrors the model's projects into a list model for QML and passes refreshes and selections back
 * to it.
 */
#include "ProjectCollection.h"

#include "ApplicationModel.h"

namespace qm::ui {

ProjectCollection::ProjectCollection(ApplicationModel& model) : QObject(&model), m_model(model)
{
    // The first fill is done by hand, since projectsChanged only reports later changes.
    m_list.apply(model.projects());
    connect(&model, &ApplicationModel::projectsChanged, this, [this] { m_list.apply(m_model.projects()); });
}

void ProjectCollection::refresh() { (void)m_model.refreshProjects(); }

void ProjectCollection::select(const QString& projectID, ChatSession* session, ChatContext* context)
{
    if (!session || !context)
        return;
    std::optional<Uuid> id;
    // Empty text goes on as no project, while malformed text returns before the model is touched.
    if (!projectID.isEmpty()) {
        id = Uuid::parse(projectID.toStdString());
        if (!id)
            return;
    }
    m_model.selectProject(id, *session, *context);
}

} // namespace qm::ui
