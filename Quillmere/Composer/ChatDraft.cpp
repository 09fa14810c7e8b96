#include "ChatDraft.h"

#include "SendGate.h"

#include <QPointer>

namespace qm::ui {

QCoro::Task<bool> ChatDraft::send(std::string text, ChatSession& session, ChatContext& context,
                                  std::vector<Project> projects)
{
    QPointer<ChatSession> sending(&session);
    auto turn = context.send(text, session, std::move(projects));
    const bool sent = co_await std::move(turn);
    // The session may have gone with its chat (a quick chat that started over) while the turn ran.
    if (!sent && sending && draftChat() == sending.data())
        setDraft(QString::fromStdString(SendGate::returnedDraft(text, draft().toStdString())));
    co_return sent;
}

} // namespace qm::ui
