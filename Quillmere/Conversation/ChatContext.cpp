/*
 * Holds what a chat adds to its next turn and runs the two slow operations on it, importing files
 * and sending. Writes go through setters that compare first and signal after storing, so the
 * import and send code emits nothing itself. An import is a coroutine tied to m_importRevision:
 * close() raises the number, and an import that started under an older one drops its result.
 * send() turns the state into a TurnContext, waits for the session and clears the pending files
 * only on success.
 */
#include "ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace qm {

namespace {

QString idText(const std::optional<Uuid>& id)
{
    return id ? QString::fromStdString(id->toString()) : QString();
}


} // namespace

ChatContext::ChatContext(AttachmentService::Clock importClock, QObject* parent)
    : QObject(parent)
    , m_attachmentService(std::move(importClock))
{
}

ChatContext::~ChatContext()
{
    // The import's task sees the context gone when it resumes; cancelling only ends its reading sooner.
    if (m_importTask)
        m_importTask->cancel();
}

void ChatContext::setProjectID(std::optional<Uuid> projectID)
{
    if (m_projectID == projectID)
        return;
    m_projectID = std::move(projectID);
    Q_EMIT projectIDChanged();
}

void ChatContext::setAgentID(std::optional<Uuid> agentID)
{
    if (m_agentID == agentID)
        return;
    m_agentID = std::move(agentID);
    Q_EMIT agentIDChanged();
}

void ChatContext::setAttachments(AttachmentDraft attachments)
{
    if (m_attachments == attachments)
        return;
    m_attachments = std::move(attachments);
    Q_EMIT attachmentsChanged();
}

void ChatContext::setError(std::optional<std::string> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void ChatContext::setWorkspace(std::shared_ptr<WorkspaceAccess> workspace)
{
    if (m_workspace == workspace)
        return;
    m_workspace = std::move(workspace);
    Q_EMIT workspaceChanged();
}

void ChatContext::setImportingFiles(bool importing)
{
    if (m_importingFiles == importing)
        return;
    m_importingFiles = importing;
    Q_EMIT importingFilesChanged();
}

void ChatContext::removeAttachment(const Uuid& id)
{
    // Edited as a copy, so that setAttachments() can compare it with the current files; an id that
    // isn't pending causes no signal.
    AttachmentDraft draft = m_attachments;
    draft.remove(id);
    setAttachments(std::move(draft));
}

void ChatContext::removeAttachment(const QString& id)
{
    if (const auto uuid = Uuid::parse(id.toStdString()))
        removeAttachment(*uuid);
}

void ChatContext::close()
{
    if (m_workspace) {
        // The access is shared, so letting go of this pointer wouldn't close it while another
        // holder remains.
        m_workspace->close();
        setWorkspace(nullptr);
    }
    setAttachments(AttachmentDraft());
    setProjectID(std::nullopt);
    setAgentID(std::nullopt);
    setError(std::nullopt);
    if (m_importTask)
        m_importTask->cancel();
    // Cancelling is only a request, and the import may still finish. With the number raised from 0
    // to 1, an import started at 0 finds a mismatch and applies nothing, not even the end of the
    // busy flag, which is why the flag is cleared here.
    ++m_importRevision;
    setImportingFiles(false);
}

// An import in progress isn't cancelled and m_importRevision stays, so its files still arrive
// after the switch.
void ChatContext::setProject(std::optional<Uuid> projectID)
{
    if (m_workspace) {
        m_workspace->close();
        setWorkspace(nullptr);
    }
    setProjectID(std::move(projectID));
    setError(std::nullopt);
}

void ChatContext::receiveFiles(std::vector<QUrl> urls)
{
    if (urls.empty() || m_importingFiles)
        return;
    // Must come before runImport(), which may finish without suspending and clear the flag itself;
    // set afterwards, it would stay true and block later imports.
    setImportingFiles(true);
    auto source = std::make_shared<CancellationSource>();
    m_importTask = source;
    // Started here, it runs to its first suspension; its outcome arrives through the properties.
    runImport(std::move(urls), m_attachments.files(), m_importRevision, source->token());
}

void ChatContext::receiveFileUrls(const QList<QUrl>& urls)
{
    receiveFiles(std::vector<QUrl>(urls.begin(), urls.end()));
}

QCoro::Task<void> ChatContext::runImport(std::vector<QUrl> urls, std::vector<AttachmentSnapshot> existing,
                                         std::uint64_t revision, CancellationToken cancellation)
{
    auto result = co_await m_attachmentService.importFiles(std::move(urls), std::move(existing), std::move(cancellation));
    const bool current = m_importRevision == revision;
    if (current) {
        if (!result.ok()) {
            // A cancelled import ends without a message, and an earlier error stays in place.
            if (!result.error().is<CancellationError>())
                setError(result.error().description());
        } else {
            AttachmentDraft draft = m_attachments;
            // Tried on a copy, so a refused set leaves the pending files as they were.
            if (auto replaced = draft.replace(std::move(result->files)); !replaced.ok()) {
                setError(replaced.error().description());
            } else {
                setAttachments(std::move(draft));
                // A successful result can carry an error beside its files; without one, this
                // clears the earlier message.
                setError(result->error);
            }
        }
        setImportingFiles(false);
    }
}

Result<void> ChatContext::selectWorkspace(const QUrl& folder)
{
    QM_TRY(auto opened, WorkspaceAccess::open(folder));
    if (m_workspace)
        m_workspace->close();
    setWorkspace(std::move(opened));
    return {};
}

void ChatContext::useWorkspace(std::shared_ptr<WorkspaceAccess> access)
{
    // Passing the access already held must not close it, since the same object is kept.
    if (m_workspace && m_workspace != access)
        m_workspace->close();
    setWorkspace(std::move(access));
}

Result<TurnContext> ChatContext::snapshot(const std::vector<Project>& projects) const
{
    std::optional<ProjectTurnSnapshot> project;
    if (m_projectID) {
        const auto found = std::find_if(projects.begin(), projects.end(),
                                        [&](const Project& candidate) { return candidate.id == *m_projectID; });
        // A project id without a match fails the turn instead of sending it without the project.
        if (found == projects.end())
            return LocalPrivacyError{LocalPrivacyError::invalidRecord};
        QM_TRY(project, found->snapshot());
    }
    QM_CHECK(AttachmentSnapshot::validate(m_attachments.files()));
    return TurnContext::snapshot(appSafetyInstructions, project, {}, m_attachments.files());
}

QCoro::Task<bool> ChatContext::send(std::string text, ChatSession& session, std::vector<Project> projects)
{
    if (m_importingFiles)
        co_return false;
    auto context = snapshot(projects);
    if (!context.ok()) {
        setError(context.error().description());
        co_return false;
    }
    if (!session.canSend())
        co_return false;
    if (utf8::isBlank(text) && context->attachments.empty())
        co_return false;
    // Cleared only now, so a send refused for a busy session or for lack of content leaves the
    // earlier message on show.
    setError(std::nullopt);

    // The reference can't be tested after the wait; a QPointer turns null when the session is
    // destroyed.
    QPointer<ChatSession> sending(&session);
    TurnContext turn = std::move(*context);
    co_await session.send(std::move(text), std::move(turn));
    // The session may have gone with its chat while the turn ran (a quick chat that started over);
    // this context going with it ends the coroutine at the wait.
    if (!sending)
        co_return false;
    if (sending->errorMessage())
        co_return false;
    setAttachments(AttachmentDraft());
    co_return true;
}

QString ChatContext::projectIDText() const
{
    return idText(m_projectID);
}

QString ChatContext::agentIDText() const
{
    return idText(m_agentID);
}

QVariantList ChatContext::attachmentRows() const
{
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(m_attachments.files().size()));
    for (const auto& file : m_attachments.files()) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(file.id.toString()));
        row.insert(QStringLiteral("relativeName"), QString::fromStdString(file.relativeName));
        // The cast picks a type QVariant has a constructor for; std::size_t may be a different one
        // on some platforms.
        row.insert(QStringLiteral("bytes"), static_cast<qulonglong>(file.text.size()));
        rows.push_back(row);
    }
    return rows;
}

QString ChatContext::workspacePath() const
{
    return m_workspace ? m_workspace->url().toLocalFile() : QString();
}

QString ChatContext::errorText() const
{
    return m_error ? QString::fromStdString(*m_error) : QString();
}

} // namespace qm
