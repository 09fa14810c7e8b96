/*
 * Fills in the project side of the master-detail screen. The base receives functions that find,
 * select and delete projects in the model, and then looks up the selected project afresh for each
 * property read here. Details are put together from the model's projects, agents and saved chats,
 * with `changed` as their common signal. Actions check for a model or a selected project and hand
 * the work to the model, without waiting for the tasks they start.
 */
#include "ProjectsScreen.h"

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Collections/CollectionEditor.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"

#include <QVariantMap>

namespace qm::ui {

// The initializers follow the field order of CollectionKind: items, selected identifier, select,
// signal, remove. The lambdas capture nothing because the fields are plain function pointers.
ProjectsScreen::ProjectsScreen(QObject* parent)
    : MasterDetailScreen(
          CollectionKind<Project>{
              [](const ApplicationModel& model) -> const std::vector<Project>& { return model.projects(); },
              [](const ApplicationModel& model) -> const std::optional<Uuid>& { return model.selectedProjectID(); },
              [](ApplicationModel& model, std::optional<Uuid> id) { model.setSelectedProjectID(std::move(id)); },
              &ApplicationModel::selectedProjectIDChanged,
              [](ApplicationModel& model, Project project) { return model.deleteProject(std::move(project)); }},
          parent)
{
}

void ProjectsScreen::follow(ApplicationModel& model, std::vector<QMetaObject::Connection>& connections)
{
    // The details read more than the project itself: selectedAgent uses the agent presets,
    // selectedChats the saved chats and canCreate the local data. Each connection is put in the
    // list so that setModel() can drop it when the model changes.
    for (auto signal : {&ApplicationModel::projectsChanged, &ApplicationModel::agentPresetsChanged,
                        &ApplicationModel::savedChatsChanged, &ApplicationModel::localDataChanged})
        connections.push_back(connect(&model, signal, this, &ProjectsScreen::changed));
    // Busy state is signalled by the chat session and not by the model, so chatBusy needs this
    // separate connection.
    connections.push_back(connect(&model.chat(), &ChatSession::isBusyChanged, this, &ProjectsScreen::changed));
}

void ProjectsScreen::shown()
{
    if (m_model)
        (void)m_model->refreshProjects();
}

QString ProjectsScreen::selectedAgent() const
{
    const Project* project = selected();
    if (!project)
        return {};
    // Three cases are kept apart: no selected project gives an empty string, a project without an
    // agent gives "None", and an agent identifier that no preset has falls through the loop to
    // "Missing agent".
    if (!project->agentID)
        return QStringLiteral("None");
    // m_model needs no check here, because selected() returns null when there is no model.
    for (const Agent& agent : m_model->agentPresets()) {
        if (agent.id == *project->agentID)
            return QString::fromStdString(agent.name);
    }
    return QStringLiteral("Missing agent");
}

QString ProjectsScreen::selectedWorkspace() const
{
    const Project* project = selected();
    if (!project)
        return {};
    // Only the presence of a bookmark is reported; the folder behind it is not looked up.
    return project->workspaceBookmark ? QStringLiteral("Selected") : QStringLiteral("None");
}

QStringList ProjectsScreen::selectedFiles() const
{
    QStringList files;
    if (const Project* project = selected()) {
        for (const auto& file : project->importedFiles)
            files << QString::fromStdString(file.relativeName);
    }
    return files;
}

QVariantList ProjectsScreen::selectedChats() const
{
    QVariantList chats;
    const Project* project = selected();
    if (!project)
        return chats;
    // Walking the saved chats, not the project's identifiers, sets the order and drops identifiers
    // without a saved chat. With saved chats C, B, A and project identifiers A, C, D the result is
    // C, A.
    for (const SavedChatSummary& chat : m_model->savedChats()) {
        if (project->savedChatIDs.count(chat.id) != 0) {
            chats.append(QVariantMap{{QStringLiteral("chatId"), QString::fromStdString(chat.id.toString())},
                                     {QStringLiteral("title"), QString::fromStdString(chat.title)}});
        }
    }
    return chats;
}

bool ProjectsScreen::canCreate() const
{
    return m_model && m_model->localData().has_value();
}

bool ProjectsScreen::chatBusy() const
{
    return m_model && m_model->chat().isBusy();
}

QString ProjectsScreen::filesInfo()
{
    // The length is passed explicitly, so the conversion does not rely on a terminating zero.
    return QString::fromUtf8(LocalRetentionPolicy::projectDisclosure.data(), qsizetype(LocalRetentionPolicy::projectDisclosure.size()))
        + QStringLiteral(" Imported text is included with messages. Selecting a project grants no tools.");
}

QString ProjectsScreen::importExplanation() const
{
    // A missing model and an account without an email both end as an empty string, which the text
    // below replaces with "this account".
    const std::string email = m_model ? m_model->account().email().value_or(std::string()) : std::string();
    return QStringLiteral("Only select your own legacy Quillmere configuration. It will be encrypted for ")
        + (email.empty() ? QStringLiteral("this account") : QString::fromStdString(email))
        + QStringLiteral(" at this server. Imported tasks stay paused; ambiguous runs are not dispatched. Original files "
                         "remain until you remove them.");
}

void ProjectsScreen::useInChat()
{
    const Project* project = selected();
    // Busy is tested again at the moment of the action, so a call during a running reply leaves
    // the chat's project alone.
    if (!project || chatBusy())
        return;
    m_model->selectProject(project->id, m_model->chat(), m_model->context());
    if (m_model->destination() != Destination::Chat)
        m_model->setDestination(Destination::Chat);
}

void ProjectsScreen::edit()
{
    if (const Project* project = selected())
        m_model->setCollectionEditor(CollectionEditor::project(*project));
}

void ProjectsScreen::openChat(const QString& chatID)
{
    if (!m_model)
        return;
    // The identifier is looked up among the current saved chats, so malformed text or a chat that
    // is no longer listed opens nothing.
    const auto id = Uuid::parse(chatID.toStdString());
    for (const SavedChatSummary& chat : m_model->savedChats()) {
        if (id && chat.id == *id) {
            (void)m_model->open(chat);
            return;
        }
    }
}

void ProjectsScreen::forget()
{
    if (m_model)
        (void)m_model->forgetLocalData();
}

void ProjectsScreen::importAgents(const QUrl& file)
{
    // An empty URL starts no import.
    if (m_model && !file.isEmpty())
        (void)m_model->importLegacyAgents(file);
}

void ProjectsScreen::importTasks(const QUrl& folder)
{
    if (m_model && !folder.isEmpty())
        (void)m_model->importLegacyTasks(folder);
}

void ProjectsScreen::chooserFailed(const QString& message)
{
    if (m_model)
        m_model->setErrorMessageText(message);
}

} // namespace qm::ui
