/*
 * Gives the quick chat what it needs from the application by forwarding each call to the
 * application model, held by a weak pointer. Just state() copes with a model that is gone; the
 * other calls need it alive, so a caller checks state() first.
 */
#include "AppQuickChatHost.h"

#include "ApplicationModel.h"

namespace qm::ui {

AppQuickChatHost::AppQuickChatHost(ApplicationModel& model) : m_model(&model) {}

ComposerHost* AppQuickChatHost::state() const { return m_model ? m_model->composerHost() : nullptr; }
DesktopAuth& AppQuickChatHost::auth() const { return m_model->auth(); }
CatalogStore& AppQuickChatHost::catalog() const { return m_model->catalog(); }
AccountModel& AppQuickChatHost::account() const { return m_model->account(); }
DialogService& AppQuickChatHost::dialogs() const { return m_model->dialogs(); }
const std::vector<Project>& AppQuickChatHost::projects() const { return m_model->projects(); }
QString AppQuickChatHost::appearance() const { return m_model->appearanceText(); }
std::unique_ptr<ChatSession> AppQuickChatHost::makeSession() const { return m_model->makeSession(); }

void AppQuickChatHost::watchProjects(QObject& receiver, std::function<void()> changed)
{
    // With the receiver as context, the connection ends when the receiver is destroyed, and
    // changed is not called after that.
    QObject::connect(m_model.data(), &ApplicationModel::projectsChanged, &receiver, std::move(changed));
}

void AppQuickChatHost::attach(ChatSession* session, ChatContext* context, std::function<void()> clearAccount)
{
    m_model->setOtherSession(session);
    m_model->setOtherContext(context);
    m_model->setOnClearLocalAccount(std::move(clearAccount));
}

void AppQuickChatHost::detach(const ChatSession* session, const ChatContext* context)
{
    // The session and the context are each cleared just when they are still the ones being
    // detached, so a pair attached in the meantime stays.
    if (m_model->otherSession() == session)
        m_model->setOtherSession(nullptr);
    if (m_model->otherContext() == context)
        m_model->setOtherContext(nullptr);
    m_model->setOnClearLocalAccount({});
}

QCoro::Task<bool> AppQuickChatHost::adoptChat(Handoff handoff)
{
    // Not a coroutine itself: the model's task is handed straight to the caller, and the handoff
    // moves into it.
    return m_model->adoptChat(std::move(handoff));
}

} // namespace qm::ui
