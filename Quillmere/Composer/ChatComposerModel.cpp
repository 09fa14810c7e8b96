/*
 * Works out whether the composer can send and whether its text can be edited, from the session,
 * context, sign-in, catalog, projects and draft. Replacing a watched input rebuilds the signal
 * connections in watch(), and each watched signal leads to update(), which asks SendGate and
 * stores the two answers. send() refreshes those answers before it hands the text to the main
 * chat.
 */
#include "ChatComposerModel.h"

#include "Quillmere/Design/ObservedInput.h"

#include "SendGate.h"

namespace qm::ui {

ChatComposerModel::ChatComposerModel(QObject* parent) : QObject(parent) {}

void ChatComposerModel::setMainChat(ChatDraft* mainChat)
{
    // The main chat is not watched: it plays no part in update() and is needed only when sending.
    if (m_mainChat == mainChat)
        return;
    m_mainChat = mainChat;
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setSession(ChatSession* session)
{
    if (!assignInput(m_session, session))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setContext(ChatContext* context)
{
    if (!assignInput(m_context, context))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setAuth(DesktopAuth* auth)
{
    if (!assignInput(m_auth, auth))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setCatalog(CatalogStore* catalog)
{
    if (!assignInput(m_catalog, catalog))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setProjects(ProjectListModel* projects)
{
    if (!assignInput(m_projects, projects))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::setDraft(const QString& draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    // Runs before inputsChanged, so a listener that reads canSend gets the answer for the new
    // draft.
    update();
    Q_EMIT inputsChanged();
}

void ChatComposerModel::watch()
{
    // All connections are dropped and made again for the current inputs, so a replaced object no
    // longer triggers updates and a kept one is not connected twice.
    for (const auto& connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    const auto follow = [this](const auto* sender, auto signal) {
        if (sender)
            m_watches.push_back(connect(sender, signal, this, &ChatComposerModel::update));
    };
    follow(m_session.data(), &ChatSession::canSendChanged);
    follow(m_session.data(), &ChatSession::isSavingChanged);
    follow(m_session.data(), &QObject::destroyed);
    follow(m_context.data(), &ChatContext::importingFilesChanged);
    follow(m_context.data(), &ChatContext::attachmentsChanged);
    follow(m_context.data(), &ChatContext::projectIDChanged);
    follow(m_context.data(), &QObject::destroyed);
    follow(m_auth.data(), &DesktopAuth::isSignedInChanged);
    follow(m_catalog.data(), &CatalogStore::errorMessageChanged);
    // A project's imported files decide rule 7; any change of the list may change them.
    follow(m_projects.data(), &QAbstractItemModel::dataChanged);
    follow(m_projects.data(), &QAbstractItemModel::rowsInserted);
    follow(m_projects.data(), &QAbstractItemModel::rowsRemoved);
    follow(m_projects.data(), &QAbstractItemModel::modelReset);
    update();
}

std::vector<Project> ChatComposerModel::projectRows() const
{
    // Returns a copy, or an empty list without a model. update() points at the model's own rows
    // instead, as it needs them only during the call.
    return m_projects ? m_projects->rows() : std::vector<Project>();
}

void ChatComposerModel::update()
{
    const std::string draft = m_draft.toStdString();
    SendGate::Inputs inputs;
    inputs.signedIn = m_auth && m_auth->isSignedIn();
    // Absent inputs count against sending: no catalog reads as a failed one, and no context below
    // as an import still running.
    inputs.catalogFailed = !m_catalog || m_catalog->errorMessage().has_value();
    inputs.sessionCanSend = m_session && m_session->canSend();
    inputs.importingFiles = !m_context || m_context->importingFiles();
    inputs.draft = draft;
    inputs.attachmentCount = m_context ? m_context->attachments().files().size() : 0;
    inputs.projectID = m_context ? m_context->projectID() : std::nullopt;
    inputs.projects = m_projects ? &m_projects->rows() : nullptr;
    const bool canSend = SendGate::allows(inputs);
    // Independent of the gate's answer, so text can still be typed when the catalog has failed or
    // an import runs.
    const bool editable = inputs.signedIn && m_session && !m_session->isSaving();
    if (canSend != m_canSend) {
        m_canSend = canSend;
        Q_EMIT canSendChanged();
    }
    if (editable != m_editable) {
        m_editable = editable;
        Q_EMIT editableChanged();
    }
}

void ChatComposerModel::send()
{
    // The stored answer is only as fresh as the last watched signal, so it is worked out again
    // before it is relied on.
    update();
    if (!m_canSend || !m_mainChat || !m_session || !m_context)
        return;
    // Taken before the drafts are cleared, because setDraft() below empties m_draft.
    std::string text = m_draft.toStdString();
    m_mainChat->setDraft(QString());
    setDraft(QString());
    // The turn belongs to the main chat's draft, which outlives this composer.
    (void)m_mainChat->send(std::move(text), *m_session, *m_context, projectRows());
}

void ChatComposerModel::sendOrStop()
{
    // Streaming is checked first, so the same action stops a reply even when the draft could be
    // sent.
    if (m_session && m_session->isStreaming())
        m_session->stop();
    else
        send();
}

void ChatComposerModel::dropFiles(const QList<QUrl>& urls)
{
    if (!m_session || !m_context || m_session->isBusy())
        return;
    m_context->receiveFileUrls(urls);
}

} // namespace qm::ui
