/*
 * Ties a chat's strip to a LocalAccessChain and presents the state of the chain and the session to
 * QML. A new session, context or catalog discards the chain, and rebuild() makes another and
 * renews the signal watches. A menu choice enters through choose(), may wait for a folder answer,
 * and ends in confirm() or cancelConfirmation(). The chain sends no signals of its own, so the
 * methods here that drive it emit stateChanged afterwards.
 */
#include "HarnessControlsModel.h"

#include "Quillmere/Design/ObservedInput.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include <algorithm>

namespace qm::ui {

HarnessControlsModel::HarnessControlsModel(QObject* parent) : QObject(parent) {}

HarnessControlsModel::~HarnessControlsModel()
{
    // The watches call back into this object. Cutting them first keeps a late signal from running
    // rebuild() while the members are being destroyed.
    for (const auto& connection : m_watches)
        disconnect(connection);
}

void HarnessControlsModel::setSession(ChatSession* session)
{
    if (!assignInput(m_session, session))
        return;
    rebuild();
    Q_EMIT inputsChanged();
}

void HarnessControlsModel::setContext(ChatContext* context)
{
    if (!assignInput(m_context, context))
        return;
    rebuild();
    Q_EMIT inputsChanged();
}

void HarnessControlsModel::setCatalog(CatalogStore* catalog)
{
    if (!assignInput(m_catalog, catalog))
        return;
    rebuild();
    Q_EMIT inputsChanged();
}

void HarnessControlsModel::setAccount(AccountModel* account)
{
    if (!assignInput(m_account, account))
        return;
    // No rebuild here: the account is read when confirm() runs, so a pending choice survives the
    // change and is confirmed for the new account.
    Q_EMIT inputsChanged();
}

void HarnessControlsModel::setProjects(ProjectListModel* projects)
{
    if (m_projects == projects)
        return;
    // The projects are looked up at each choice, so the chain does not depend on them and stays.
    m_projects = projects;
    Q_EMIT inputsChanged();
}

// Another chat (or another catalog) starts afresh: a confirmation or folder request of the chat before
// is dropped with it.
void HarnessControlsModel::rebuild()
{
    // The chain holds a reference to the access object, so it has to go first.
    m_chain.reset();
    m_access.reset();
    // The chain needs both a session and a context. A missing catalog is allowed, but then no
    // model counts as supporting tools and the modes other than off cannot be chosen.
    if (m_session && m_context) {
        m_access = std::make_unique<ChatSessionAccess>(*m_session, m_catalog.data());
        LocalAccessChain::Environment environment;
        environment.chooseFolder = [this] { Q_EMIT folderRequested(); };
        environment.openBookmark = [](const WorkspaceBookmark& bookmark) { return bookmark.open(); };
        m_chain = std::make_unique<LocalAccessChain>(*m_access, *m_context, std::move(environment));
    }
    watch();
    Q_EMIT stateChanged();
}

void HarnessControlsModel::watch()
{
    for (const auto& connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    const auto changed = [this] { Q_EMIT stateChanged(); };
    // QPointers are already cleared when destroyed is emitted, so rebuild() sees the dead object
    // as null and drops the chain that referred to it.
    const auto gone = [this] { rebuild(); };
    if (m_session) {
        m_watches.push_back(connect(&m_session->tools(), &ToolExecutor::grantChanged, this, changed));
        m_watches.push_back(connect(m_session.data(), &ChatSession::isBusyChanged, this, changed));
        m_watches.push_back(connect(m_session.data(), &ChatSession::modelIDChanged, this, changed));
        m_watches.push_back(connect(m_session.data(), &QObject::destroyed, this, gone));
    }
    if (m_context)
        m_watches.push_back(connect(m_context.data(), &QObject::destroyed, this, gone));
    if (m_catalog) {
        // Whether the tool modes can be chosen depends on the model's catalog entry, so a new
        // model list can change the answer without any change in the session.
        m_watches.push_back(connect(m_catalog.data(), &CatalogStore::modelsChanged, this, changed));
        m_watches.push_back(connect(m_catalog.data(), &QObject::destroyed, this, gone));
    }
}

QString HarnessControlsModel::mode() const
{
    if (!m_session || !m_access)
        return QStringLiteral("off");
    return QString::fromUtf8(rawValue(m_access->mode()));
}

QString HarnessControlsModel::titleOf(const QString& mode)
{
    const auto parsed = localAccessMode(mode.toStdString());
    if (!parsed)
        return {};
    switch (*parsed) {
    case LocalAccessMode::off: return tr("Off");
    case LocalAccessMode::askEveryTime: return tr("Ask every time");
    case LocalAccessMode::readOnlyWorkspace: return tr("Read-only workspace");
    case LocalAccessMode::fullAccess: return tr("Full access");
    }
    return {};
}

QString HarnessControlsModel::modeTitle() const
{
    return titleOf(mode());
}

bool HarnessControlsModel::busy() const
{
    // No session reads as busy.
    return !m_session || m_session->isBusy();
}

bool HarnessControlsModel::toolModesChoosable() const
{
    return m_session && m_chain && m_chain->toolModesChoosable();
}

QString HarnessControlsModel::confirmingMode() const
{
    // The chain also holds a pending mode while it waits for a folder, so the step has to be
    // tested as well.
    if (!m_chain || m_chain->step() != LocalAccessChain::Step::confirming || !m_chain->pendingMode())
        return {};
    return QString::fromUtf8(rawValue(*m_chain->pendingMode()));
}

bool HarnessControlsModel::choosingFolder() const
{
    return m_chain && m_chain->step() == LocalAccessChain::Step::choosingFolder;
}

QString HarnessControlsModel::fullAccessDisclosure()
{
    return QString::fromUtf8(ToolExecutor::fullAccessDisclosure);
}

QString HarnessControlsModel::billingDisclosure()
{
    return QString::fromUtf8(ToolExecutor::billingDisclosure);
}

std::optional<WorkspaceBookmark> HarnessControlsModel::projectFolder() const
{
    // A chat without a project, a project missing from the rows and a row without a bookmark all
    // give nothing. The chain then falls back on the context's current folder, or asks for one.
    if (!m_context || !m_context->projectID() || !m_projects)
        return std::nullopt;
    const auto& rows = m_projects->rows();
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const Project& project) { return project.id == *m_context->projectID(); });
    if (found == rows.end())
        return std::nullopt;
    return found->workspaceBookmark;
}

void HarnessControlsModel::choose(const QString& mode)
{
    const auto parsed = localAccessMode(mode.toStdString());
    if (!parsed || !m_chain)
        return;
    // For a read-only workspace with no folder known, the chain moves to choosingFolder and
    // folderRequested goes out from inside this call, before stateChanged. confirmingMode stays
    // empty until folderChosen supplies a folder the context accepts.
    m_chain->choose(*parsed, projectFolder());
    Q_EMIT stateChanged();
}

void HarnessControlsModel::folderChosen(const QUrl& folder)
{
    if (!m_chain)
        return;
    // A URL that is not a local file is passed on as no answer, which ends the request just as a
    // cancelled chooser does.
    m_chain->folderChosen(folder.isLocalFile() ? std::optional<QUrl>(folder) : std::nullopt);
    Q_EMIT stateChanged();
}

void HarnessControlsModel::folderCancelled()
{
    if (!m_chain)
        return;
    m_chain->folderChosen(std::nullopt);
    Q_EMIT stateChanged();
}

void HarnessControlsModel::chooserFailed(const QString& message)
{
    // Cancelling returns the chain to idle. Left waiting for a folder, it would ignore every later
    // choice except off.
    if (choosingFolder())
        folderCancelled();
    if (m_context)
        m_context->setError(message.toStdString());
}

void HarnessControlsModel::cancelConfirmation()
{
    if (!m_chain)
        return;
    m_chain->cancel();
    Q_EMIT stateChanged();
}

void HarnessControlsModel::confirm()
{
    if (!m_chain)
        return;
    // The account is read at this moment. Without one the chain refuses the grant and puts the
    // error in the context, and the confirmation closes all the same.
    m_chain->confirm(m_account ? m_account->accountID() : std::nullopt);
    Q_EMIT stateChanged();
}

void HarnessControlsModel::dropFiles(const QList<QUrl>& urls)
{
    // The busy state is tested at the moment of the drop, and the files go to the context without
    // involving the chain.
    if (!m_session || !m_context || m_session->isBusy())
        return;
    m_context->receiveFileUrls(urls);
}

} // namespace qm::ui
