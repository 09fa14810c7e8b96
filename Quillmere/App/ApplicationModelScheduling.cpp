// The application model's side of the scheduling model: what a run's notification, a finished run
// and the scheduling screens' retry do to the rest of the application.
#include "Quillmere/App/ApplicationModel.h"

#include "Quillmere/App/AppNotifications.h"

#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QPointer>

#include <chrono>

namespace qm::ui {

namespace {

bool signedInAndStaying(const ApplicationModel& model)
{
    return model.auth().isSignedIn() && !model.auth().isSigningOut();
}

QCoro::Task<void> retrySchedulingStartOf(QPointer<ApplicationModel> model)
{
    if (model)
        co_await model->retrySchedulingStart();
}

QCoro::Task<void> openResultChat(QPointer<ApplicationModel> model, Uuid chatID)
{
    if (model)
        co_await model->openScheduledChat(chatID);
}

QCoro::Task<void> refreshHistoryOf(QPointer<ApplicationModel> model)
{
    if (model)
        co_await model->refreshHistory();
}

} // namespace

void ApplicationModel::installSchedulingCallbacks()
{
    QPointer<ApplicationModel> self(this);
    // The application answers the notification by showing the scheduled tasks, where the scheduling
    // model has already selected the task.
    m_scheduling->setOnOpenChat([self](Uuid chatID) { return openResultChat(self, chatID); });
    m_scheduling->setOnOpenTask([] { Q_EMIT AppNotifications::instance().showScheduledTasks(); });
    // The chat a run saved joins the saved-chat list.
    m_scheduling->setOnRunCompleted([self] { return refreshHistoryOf(self); });
    m_scheduling->setOnRetryStart([self] { return retrySchedulingStartOf(self); });
}

QCoro::Task<void> ApplicationModel::retrySchedulingStart()
{
    if (!signedInAndStaying(*this))
        co_return;
    co_await m_account->refresh(true, std::chrono::system_clock::now());
    if (!signedInAndStaying(*this))
        co_return;
    if (m_account->accountID()) {
        co_await activateLocalAccount();
        co_return;
    }
    m_scheduling->setErrorMessage(m_account->errorMessage().value_or(std::string(accountUnavailable)));
}

} // namespace qm::ui
