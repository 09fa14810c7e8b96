/*
 * Forwards the chat's properties and commands to the application model and keeps no copy of what
 * they show. Reads and writes go straight to the model, and its change signals are passed on as
 * this object's own, so bindings read again through the same getters. Only the question before an
 * edit replaces later messages takes another path: a coroutine waits for the dialog, and the
 * answer returns as a signal.
 */
#include "MainChat.h"

#include "ApplicationModel.h"

#include <QPointer>

namespace qm::ui {

MainChat::MainChat(ApplicationModel& model) : ChatDraft(&model), m_model(model)
{
    // Signal to signal, with no slot between: a property whose relay is missing here would leave
    // its bindings on the old value.
    connect(&model, &ApplicationModel::chatChanged, this, &MainChat::chatChanged);
    connect(&model, &ApplicationModel::contextChanged, this, &MainChat::contextChanged);
    connect(&model, &ApplicationModel::otherSessionChanged, this, &MainChat::otherSessionChanged);
    connect(&model, &ApplicationModel::otherContextChanged, this, &MainChat::otherContextChanged);
    connect(&model, &ApplicationModel::draftChanged, this, &MainChat::draftChanged);
    connect(&model, &ApplicationModel::chatTitleChanged, this, &MainChat::chatTitleChanged);
    connect(&model, &ApplicationModel::canSaveChanged, this, &MainChat::canSaveChanged);
    connect(&model, &ApplicationModel::hasUnsavedContentChanged, this, &MainChat::hasUnsavedContentChanged);
    connect(&model, &ApplicationModel::errorMessageChanged, this, &MainChat::errorMessageChanged);
}

ChatSession* MainChat::chat() const { return m_model.chatObject(); }
ChatContext* MainChat::context() const { return m_model.contextObject(); }
ChatSession* MainChat::otherSession() const { return m_model.otherSession(); }
ChatContext* MainChat::otherContext() const { return m_model.otherContext(); }
QString MainChat::draft() const { return m_model.draftText(); }
void MainChat::setDraft(const QString& value) { m_model.setDraftText(value); }
QString MainChat::chatTitle() const { return m_model.chatTitleText(); }
bool MainChat::canSave() const { return m_model.canSave(); }
bool MainChat::hasUnsavedContent() const { return m_model.hasUnsavedContent(); }
QString MainChat::errorMessage() const { return m_model.errorMessageText(); }
void MainChat::setErrorMessage(const QString& value) { m_model.setErrorMessageText(value); }
void MainChat::newChat() { m_model.newChat(); }
void MainChat::newChatWithAgent(const QString& agentID) { m_model.newChatWithAgent(agentID); }
void MainChat::finishClosingChat() { m_model.finishClosingChat(); }

void MainChat::save()
{
    // The session keeps its state alive until the save has ended; the outcome is its save state.
    if (auto* chat = m_model.chatObject())
        (void)chat->save();
}

namespace {

// The parameters are taken by value because the coroutine goes on after its caller has returned: a
// reference to the caller's turnID could dangle by then, and the QPointer to part turns null if
// that object is destroyed during the wait.
QCoro::Task<void> askToReplace(QPointer<MainChat> part, QPointer<DialogService> dialogs, QString turnID)
{
    DialogAlert alert;
    alert.message = QStringLiteral("Replace later messages?");
    alert.informativeText = QStringLiteral("Sending this edit removes the messages after it.");
    // Cancel first, and the answer to Return and Escape alike: replacing messages takes a deliberate choice.
    alert.answers = {{.title = QStringLiteral("Cancel"), .role = DialogRole::Reject},
                     {.title = QStringLiteral("Send edit"), .role = DialogRole::Destructive}};
    // The result is compared as a position in the answers above, 0 for Cancel and 1 for Send edit,
    // so reordering them must change the comparison too.
    const int chosen = co_await dialogs->ask(std::move(alert));
    if (part)
        Q_EMIT part->replaceLaterMessagesAnswered(turnID, chosen == 1);
}

} // namespace

void MainChat::confirmReplacingLaterMessages(const QString& turnID)
{
    (void)askToReplace(this, &m_model.dialogs(), turnID);
}

} // namespace qm::ui
