/*
 * Derives a menu trigger's texts, symbol and enabled state, and the menu's rows, from the chat's
 * context, the project and agent lists and the catalog. The setters store an input and end in
 * update(), those for objects going through watch(), which first moves the signal connections to
 * the new set of inputs. Later signals from those objects lead to update() too, so the cached
 * values and the rows are always worked out together. A chosen row leaves only as a signal, and
 * the trigger follows once the context reports its new project or agent.
 */
#include "ContextPickerModel.h"

#include "Quillmere/Design/ObservedInput.h"

#include <algorithm>

namespace qm::ui {

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

ContextPickerModel::ContextPickerModel(QObject* parent) : QObject(parent)
{
    // Fills the tooltip and spoken value, which start empty, so they read "None" for both parts
    // before any input is set.
    update();
}

void ContextPickerModel::setSession(ChatSession* session)
{
    if (!assignInput(m_session, session))
        return;
    // watch() ends in update(), so whoever handles inputsChanged already reads values that fit the
    // new session.
    watch();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setContext(ChatContext* context)
{
    if (!assignInput(m_context, context))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setCatalog(CatalogStore* catalog)
{
    if (!assignInput(m_catalog, catalog))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setProjects(ProjectListModel* projects)
{
    if (!assignInput(m_projects, projects))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setAgents(AgentListModel* agents)
{
    if (!assignInput(m_agents, agents))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setHasLocalData(bool hasLocalData)
{
    if (m_hasLocalData == hasLocalData)
        return;
    m_hasLocalData = hasLocalData;
    // A plain flag has no signals to follow, so update() is enough and the connections stay as
    // they are.
    update();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::setMenu(ControlMenuModel* menu)
{
    if (m_menu == menu)
        return;
    m_menu = menu;
    // Fills the new menu at once; otherwise it would stay without these rows until some input next
    // changed.
    update();
    Q_EMIT inputsChanged();
}

void ContextPickerModel::watch()
{
    // Drops the connections to the earlier inputs first. Without this, an object no longer shown
    // would still trigger updates, and one that stayed would trigger several per change.
    for (const auto& connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    const auto follow = [this](const auto* sender, auto signal) {
        if (sender)
            m_watches.push_back(connect(sender, signal, this, &ContextPickerModel::update));
    };
    follow(m_session.data(), &ChatSession::isBusyChanged);
    // Qt clears a QPointer before destroyed is emitted, so update() already sees a null session
    // here and disables the trigger.
    follow(m_session.data(), &QObject::destroyed);
    follow(m_context.data(), &ChatContext::projectIDChanged);
    follow(m_context.data(), &ChatContext::agentIDChanged);
    follow(m_context.data(), &QObject::destroyed);
    follow(m_catalog.data(), &CatalogStore::modelsChanged);
    // Both lists are followed through their common base class, since a rename, a move or a reset
    // can alter the rows as much as an insertion can.
    for (QAbstractItemModel* list : {static_cast<QAbstractItemModel*>(m_projects.data()),
                                     static_cast<QAbstractItemModel*>(m_agents.data())}) {
        follow(list, &QAbstractItemModel::dataChanged);
        follow(list, &QAbstractItemModel::rowsInserted);
        follow(list, &QAbstractItemModel::rowsRemoved);
        follow(list, &QAbstractItemModel::rowsMoved);
        follow(list, &QAbstractItemModel::modelReset);
    }
    update();
}

std::vector<ControlMenuModel::Item> ContextPickerModel::items()
{
    const std::optional<Uuid> projectID = m_context ? m_context->projectID() : std::nullopt;
    const std::optional<Uuid> agentID = m_context ? m_context->agentID() : std::nullopt;
    std::vector<ControlMenuModel::Item> rows;
    const QString projects = tr("Projects");
    const QString agents = tr("Agents");
    // The actions live in the menu's rows, and the menu is a separate object that may outlast this
    // one, so they hold a guarded pointer instead of a bare `this`.
    QPointer<ContextPickerModel> self(this);

    ControlMenuModel::Item noProject;
    noProject.id = QStringLiteral("project-none");
    noProject.title = tr("No project");
    // Marked only when the context has no project at all. An identifier that is missing from the
    // list selects no project row, although the trigger then reads as if there were none.
    noProject.selected = !projectID;
    noProject.section = projects;
    noProject.action = [self] {
        if (self)
            Q_EMIT self->projectChosen(QString());
    };
    rows.push_back(std::move(noProject));
    if (m_projects) {
        for (const Project& project : m_projects->rows()) {
            const QString id = text(project.id.toString());
            ControlMenuModel::Item row;
            row.id = QStringLiteral("project-") + id;
            row.title = text(project.name);
            row.symbol = QStringLiteral("folder");
            // An empty optional equals no identifier, so without a context no project row is
            // selected.
            row.selected = projectID == project.id;
            row.section = projects;
            row.action = [self, id] {
                if (self)
                    Q_EMIT self->projectChosen(id);
            };
            rows.push_back(std::move(row));
        }
    }

    ControlMenuModel::Item noAgent;
    noAgent.id = QStringLiteral("agent-none");
    noAgent.title = tr("No agent");
    noAgent.selected = !agentID;
    noAgent.section = agents;
    noAgent.action = [self] {
        if (self)
            Q_EMIT self->agentChosen(QString());
    };
    rows.push_back(std::move(noAgent));
    if (m_agents) {
        for (const Agent& agent : m_agents->rows()) {
            const QString id = text(agent.id.toString());
            // Without a catalog no agent counts as available: the rows are still listed, but
            // disabled and with the subtitle.
            const bool available = m_catalog && m_catalog->isAvailable(agent.model);
            ControlMenuModel::Item row;
            row.id = QStringLiteral("agent-") + id;
            row.title = text(agent.name);
            if (!available)
                row.subtitle = tr("Model unavailable");
            row.symbol = QStringLiteral("person.crop.square");
            row.selected = agentID == agent.id;
            row.enabled = available;
            row.section = agents;
            row.action = [self, id] {
                if (self)
                    Q_EMIT self->agentChosen(id);
            };
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void ContextPickerModel::update()
{
    // These point at list entries and stay null when nothing is chosen or the identifier is not
    // listed. They are used only within this call, as a later list change could invalidate them.
    const Project* project = nullptr;
    const Agent* agent = nullptr;
    if (m_context && m_context->projectID() && m_projects) {
        const auto& rows = m_projects->rows();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Project& p) { return p.id == *m_context->projectID(); });
        if (found != rows.end())
            project = &*found;
    }
    if (m_context && m_context->agentID() && m_agents) {
        const auto& rows = m_agents->rows();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Agent& a) { return a.id == *m_context->agentID(); });
        if (found != rows.end())
            agent = &*found;
    }
    QStringList names;
    if (project)
        names << text(project->name);
    if (agent)
        names << text(agent->name);
    const QString projectName = project ? text(project->name) : tr("None");
    const QString agentName = agent ? text(agent->name) : tr("None");

    // With project "Garden" and agent "Tutor" the title is "Garden · Tutor"; with only one of them
    // it is that name alone.
    const QString title = names.isEmpty() ? QString::fromLatin1(emptyTitle) : names.join(QStringLiteral(" \u00B7 "));
    // The condition groups as (project or no agent), so the person symbol appears only for an
    // agent without a project.
    const QString symbol = project || !agent ? QStringLiteral("folder") : QStringLiteral("person.crop.square");
    const bool ghost = !project && !agent;
    // Both names go into one arg() call, which replaces in a single pass; chained calls would
    // misread a project name that itself contains "%2".
    const QString selectedValue = tr("Project: %1; Agent: %2").arg(projectName, agentName);
    const QString help = tr("Project: %1\nAgent: %2").arg(projectName, agentName)
        + QStringLiteral("\n") + QString::fromLatin1(localAccessNote);
    const bool enabled = m_hasLocalData && m_session && !m_session->isBusy();

    // Compared before the fields are overwritten, so that changed() is emitted only for a real
    // difference.
    const bool differs = title != m_title || symbol != m_symbol || ghost != m_ghost || selectedValue != m_selectedValue
        || help != m_help || enabled != m_enabled;
    m_title = title;
    m_symbol = symbol;
    m_ghost = ghost;
    m_selectedValue = selectedValue;
    m_help = help;
    m_enabled = enabled;
    // Done even when the trigger looks the same: renaming a project that is not selected alters a
    // row but none of the trigger's values.
    if (m_menu)
        m_menu->setEntries(items());
    if (differs)
        Q_EMIT changed();
}

} // namespace qm::ui
