#pragma once

#include "Quillmere/QuickChat/QuickChatHost.h"

#include <QPointer>

namespace qm::ui {

class ApplicationModel;

// The quick chat's host in the application: the application model, which may go before the quick
// chat (state() is then null).
class AppQuickChatHost final : public QuickChatHost {
public:
    explicit AppQuickChatHost(ApplicationModel& model);

    ComposerHost* state() const override;
    DesktopAuth& auth() const override;
    CatalogStore& catalog() const override;
    AccountModel& account() const override;
    DialogService& dialogs() const override;
    const std::vector<Project>& projects() const override;
    void watchProjects(QObject& receiver, std::function<void()> changed) override;
    QString appearance() const override;
    std::unique_ptr<ChatSession> makeSession() const override;
    void attach(ChatSession* session, ChatContext* context, std::function<void()> clearAccount) override;
    void detach(const ChatSession* session, const ChatContext* context) override;
    QCoro::Task<bool> adoptChat(Handoff handoff) override;

private:
    QPointer<ApplicationModel> m_model;
};

} // namespace qm::ui
