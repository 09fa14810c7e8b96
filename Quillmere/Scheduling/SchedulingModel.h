#pragma once

#include "Quillmere/Scheduling/AgentListModel.h"
#include "Quillmere/Scheduling/ProjectListModel.h"
#include "Quillmere/Scheduling/ScheduledTaskListModel.h"
#include "Quillmere/Scheduling/TaskRunListModel.h"

#include "QuillmereKit/Account/LocalAccountData.h"
#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/SchedulerState.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Agent.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

class APIClient;
class AgentStore;
class Scheduler;
class SchedulerClock;
class UserNotificationTaskNotifier;

using TaskDates = std::map<Uuid, Instant>;
using TaskIDs = std::set<Uuid>;

// The application's observable mirror of the signed-in account's scheduler. Handed an account's
// local data, it builds and starts that account's scheduler (with its task runner, run notifier and
// per-run context), follows every state the scheduler publishes, and carries the screens' task and
// agent operations. One exists for the life of the application; main thread only.
//
// Account switches run one at a time, in call order, and of the requests that queue up behind a
// running switch only the newest acts. Every switch that changes anything takes a new generation;
// work begun under an earlier one drops its results and errors when it ends.
class SchedulingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application model owns the scheduling model.")
    // The lists as views show them, changed row by row as the vectors below change.
    Q_PROPERTY(qm::ui::ScheduledTaskListModel* tasks READ taskList CONSTANT)
    Q_PROPERTY(qm::ui::TaskRunListModel* runs READ runList CONSTANT)
    Q_PROPERTY(qm::ui::AgentListModel* agents READ agentList CONSTANT)
    Q_PROPERTY(qm::ui::ProjectListModel* projects READ projectList CONSTANT)
    Q_PROPERTY(qm::TaskDates nextRunDates READ nextRunDates NOTIFY nextRunDatesChanged)
    Q_PROPERTY(qm::TaskIDs runningTaskIDs READ runningTaskIDs NOTIFY runningTaskIDsChanged)
    Q_PROPERTY(qm::TaskIDs queuedTaskIDs READ queuedTaskIDs NOTIFY queuedTaskIDsChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY isMutatingChanged)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
    // Empty text while there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageText WRITE setErrorMessageText NOTIFY errorMessageChanged)
    // Upper-case identifier text; empty while no task is selected.
    Q_PROPERTY(QString selectedTaskID READ selectedTaskIDText WRITE setSelectedTaskIDText NOTIFY selectedTaskIDChanged)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr const char* agentDeleteFailed = "The agent could not be deleted. Try again.";
    static constexpr const char* permissionRequestFailed =
        "Notification permission could not be requested. Open system settings to allow notifications.";
    static constexpr const char* openSettingsFailed =
        "Quillmere cannot open this desktop\u2019s notification settings. Runs are announced once a "
        "notification service is running.";

    // What the model takes from the desktop; tests make their own.
    struct Environment {
        // The clock of every scheduler the model builds, whose wakes and zone changes the model
        // passes on.
        std::shared_ptr<SchedulerClock> clock;
        // Where run notifications go. Without one there is no notifier: runs are still scheduled
        // and saved, but not announced.
        std::optional<QDBusConnection> notificationBus;
        // Opens the desktop's notification settings; false when it could not.
        std::function<bool()> openNotificationSettings;

        // The system's clock, the session bus when it is connected, and the notification settings
        // of the running desktop (GNOME or KDE Plasma).
        static Environment desktop();
    };

    using OpenChat = std::function<QCoro::Task<void>(Uuid)>;
    using Action = std::function<void()>;
    using AsyncAction = std::function<QCoro::Task<void>()>;
    using SchedulerChanged = std::function<void(std::shared_ptr<Scheduler>)>;

    // `agents` serves until an account is attached. The client must outlive the model.
    SchedulingModel(APIClient& client, std::shared_ptr<AgentStore> agents, QObject* parent = nullptr);
    SchedulingModel(APIClient& client, std::shared_ptr<AgentStore> agents, Environment environment,
                    QObject* parent = nullptr);
    ~SchedulingModel() override;

    // The clock of the schedulers; the sidebar's date sections follow the same one.
    const std::shared_ptr<SchedulerClock>& clock() const { return m_environment.clock; }

    // ---- observable state ----
    ui::ScheduledTaskListModel* taskList() { return &m_taskList; }
    ui::TaskRunListModel* runList() { return &m_runList; }
    ui::AgentListModel* agentList() { return &m_agentList; }
    ui::ProjectListModel* projectList() { return &m_projectList; }
    const std::vector<ScheduledTask>& tasks() const { return m_tasks; }
    // Latest start first; equal starts in the scheduler's order.
    const std::vector<TaskRun>& runs() const { return m_runs; }
    const std::vector<Agent>& agents() const { return m_agents; }
    const TaskDates& nextRunDates() const { return m_nextRunDates; }
    const TaskIDs& runningTaskIDs() const { return m_runningTaskIDs; }
    const TaskIDs& queuedTaskIDs() const { return m_queuedTaskIDs; }
    bool isStarted() const { return m_isStarted; }
    bool isLoading() const { return m_isLoading; }
    bool isMutating() const { return m_isMutating; }
    bool notificationsDenied() const { return m_notificationsDenied; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<std::string> message);
    const std::optional<Uuid>& selectedTaskID() const { return m_selectedTaskID; }
    void setSelectedTaskID(std::optional<Uuid> id);
    // The account's projects, for the editors' project pickers; the application model keeps them.
    const std::vector<Project>& projects() const { return m_projects; }
    void setProjects(std::vector<Project> projects);

    QString errorMessageText() const;
    void setErrorMessageText(const QString& message);
    QString selectedTaskIDText() const;
    void setSelectedTaskIDText(const QString& id);

    // The attached account's scheduler: none while detached, and the unstarted one after a failed
    // start. The tray item follows it through onSchedulerChanged.
    const std::shared_ptr<Scheduler>& scheduler() const { return m_scheduler; }
    // The attached account, none while detached.
    const std::optional<LocalAccountContext>& accountID() const { return m_accountID; }

    // ---- callbacks (main thread) ----
    // Opens a run's result chat.
    void setOnOpenChat(OpenChat callback) { m_onOpenChat = std::move(callback); }
    // Hands a run's result chat to that callback, later on the main thread; nothing without one.
    void openChat(Uuid chatID);
    // Brings the scheduled tasks forward; the model has selected the task before calling it.
    void setOnOpenTask(Action callback) { m_onOpenTask = std::move(callback); }
    // A run has newly succeeded, so a new saved chat exists.
    void setOnRunCompleted(AsyncAction callback) { m_onRunCompleted = std::move(callback); }
    // Asked by reload() while no account is attached, to obtain one.
    void setOnRetryStart(AsyncAction callback) { m_onRetryStart = std::move(callback); }
    // Told when a started scheduler is installed, and with none when it is removed.
    void setOnSchedulerChanged(SchedulerChanged callback) { m_onSchedulerChanged = std::move(callback); }

    // ---- account switching ----
    // Attaches the model to the account (building and starting its scheduler) or, with none,
    // detaches it, shutting the scheduler down. Returns once this request has been carried out or
    // found superseded by a newer one. Never fails: failures go to errorMessage.
    QCoro::Task<void> setAccount(std::optional<LocalAccountData> data);
    // The error banners' retry: with no account, onRetryStart; started without a scheduler error,
    // reloads the agents and looks for due tasks; otherwise detaches and attaches the same data.
    QCoro::Task<void> reload();
    // After a wake or a zone change: the scheduler catches up in the zone now in effect.
    QCoro::Task<void> handleWake();
    // Brings notificationsDenied up to date: denied means no notification server on the session
    // bus, neither running nor activatable (the desktop has no per-application permission).
    QCoro::Task<void> refreshNotificationPermission();

    // ---- task and agent operations ----
    // Stores the agent (added or replaced) and reloads the list; the store's error is returned,
    // and CancellationError when the account changed meanwhile.
    QCoro::Task<Result<void>> save(Agent agent);
    // Never fails to the caller: a failure shows agentDeleteFailed.
    QCoro::Task<void> remove(Agent agent);
    // SchedulerError::notStarted without a started scheduler; the scheduler's error; or
    // CancellationError when the account changed meanwhile.
    QCoro::Task<Result<void>> save(ScheduledTask task);
    // Pauses or resumes; a failure goes to errorMessage.
    QCoro::Task<void> setEnabled(ScheduledTask task, bool enabled);
    // Does nothing without a started scheduler; a failure goes to errorMessage, and the selection
    // is cleared on success.
    QCoro::Task<void> remove(ScheduledTask task);
    // Queues a run now, unless the task already has one running or waiting (then nothing). Errors
    // as save(ScheduledTask).
    QCoro::Task<Result<void>> runNow(Uuid taskID);
    // The task's runs, latest start first.
    std::vector<TaskRun> history(const Uuid& taskID) const;
    // "Queued", "Running", "Active" or "Paused".
    std::string status(const ScheduledTask& task) const;
    // The same word from the given sets, for lists built away from the model.
    static std::string status(const ScheduledTask& task, const TaskIDs& running, const TaskIDs& queued);
    // Asks for permission to notify (whether a server answers), then refreshes notificationsDenied.
    QCoro::Task<void> requestNotifications();
    // Opens the desktop's notification settings; false when none are known or none would start.
    bool openNotificationSettings();
    // The commands that open the notification settings of the desktops named in XDG_CURRENT_DESKTOP,
    // to be tried in order; none for a desktop without known ones.
    static std::vector<QStringList> notificationSettingsCommands(const QString& currentDesktops);

Q_SIGNALS:
    void tasksChanged();
    void runsChanged();
    void agentsChanged();
    void nextRunDatesChanged();
    void runningTaskIDsChanged();
    void queuedTaskIDsChanged();
    void isStartedChanged();
    void isLoadingChanged();
    void isMutatingChanged();
    void notificationsDeniedChanged();
    void errorMessageChanged();
    void selectedTaskIDChanged();
    void projectsChanged();
    // Every installation or removal of a scheduler, also of an equal one.
    void schedulerChanged();
    void accountIDChanged();

private:
    // One account switch: done once its transition has ended, it found itself superseded or the
    // model went.
    struct Switch {
        bool done = false;
        Wakeup finished;
    };

    QCoro::Task<void> transition(std::optional<LocalAccountData> data);
    void apply(const SchedulerState& state);
    void setScheduler(std::shared_ptr<Scheduler> scheduler);
    void notifySchedulerChanged();
    void openChatFromNotification(Uuid chatID);
    void openTaskFromNotification(Uuid taskID);
    void endMutation(const Uuid& entryGeneration);

    void setTasks(std::vector<ScheduledTask> value);
    void setRuns(std::vector<TaskRun> value);
    void setAgents(std::vector<Agent> value);
    void setNextRunDates(TaskDates value);
    void setRunningTaskIDs(TaskIDs value);
    void setQueuedTaskIDs(TaskIDs value);
    void setStarted(bool value);
    void setLoading(bool value);
    void setMutating(bool value);
    void setNotificationsDenied(bool value);
    void setAccountID(std::optional<LocalAccountContext> value);

    QCoro::Task<void> follow(std::shared_ptr<Scheduler> scheduler, CancellationToken cancellation);
    static QCoro::Task<void> openChatLater(QPointer<SchedulingModel> model, Uuid chatID);

    APIClient& m_client;
    Environment m_environment;

    std::vector<ScheduledTask> m_tasks;
    std::vector<TaskRun> m_runs;
    std::vector<Agent> m_agents;
    TaskDates m_nextRunDates;
    TaskIDs m_runningTaskIDs;
    TaskIDs m_queuedTaskIDs;
    bool m_isStarted = false;
    bool m_isLoading = false;
    bool m_isMutating = false;
    bool m_notificationsDenied = false;
    // Each permission read is numbered: only the newest one's answer is kept, since an older one can
    // answer later (a refresh on the window's return overtaking the one before it).
    quint64 m_permissionRead = 0;
    std::optional<std::string> m_errorMessage;
    std::optional<Uuid> m_selectedTaskID;
    std::vector<Project> m_projects;
    ui::ScheduledTaskListModel m_taskList{this};
    ui::TaskRunListModel m_runList{this};
    ui::AgentListModel m_agentList{this};
    ui::ProjectListModel m_projectList{this};

    OpenChat m_onOpenChat;
    Action m_onOpenTask;
    AsyncAction m_onRunCompleted;
    AsyncAction m_onRetryStart;
    SchedulerChanged m_onSchedulerChanged;

    // The store given at construction, then that of the last account attached (kept after a
    // detach: closed by then, so its operations answer locked).
    std::shared_ptr<AgentStore> m_agentStore;

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<UserNotificationTaskNotifier> m_notifier;
    std::optional<CancellationSource> m_observation;
    std::shared_ptr<Switch> m_lifecycle;
    std::optional<LocalAccountContext> m_accountID;
    std::optional<LocalAccountData> m_localData;
    Uuid m_generation = Uuid::random();
    std::int64_t m_accountRequestRevision = 0;
};

} // namespace qm
