/*
 * Runs scheduling for one account at a time and publishes the scheduler's state as properties and
 * list models. setAccount() queues the switches; transition() tears the old account down, loads
 * the agents, starts a Scheduler and leaves it to follow(), which passes later states through
 * apply(). Operations call the scheduler or the agent store and then publish the outcome
 * themselves. State can change during a co_await, so m_generation, renewed by a transition, tells
 * a resumed operation that its account has gone, and m_accountRequestRevision drops overtaken
 * switches.
 */
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/ChatTaskRunner.h"
#include "QuillmereKit/Scheduling/ScheduledContextService.h"
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/SystemSchedulerClock.h"
#include "QuillmereKit/Scheduling/TaskScheduleStore.h"
#include "QuillmereKit/Scheduling/UserNotificationTaskNotifier.h"
#include "QuillmereKit/Service/APIClient.h"

#include <QProcess>
#include <QScopeGuard>

#include <algorithm>

namespace qm {

namespace {

// Stops at the first command that starts: on KDE, systemsettings5 is tried only if systemsettings
// could not be launched. False means that nothing started, also when the desktop is unknown and
// the list is empty.
bool openDesktopNotificationSettings()
{
    const QString desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const QStringList& command : SchedulingModel::notificationSettingsCommands(desktops)) {
        // Fixed arguments, no shell; the settings live on after we quit.
        if (QProcess::startDetached(command.first(), command.mid(1)))
            return true;
    }
    return false;
}

} // namespace

SchedulingModel::Environment SchedulingModel::Environment::desktop()
{
    Environment environment;
    environment.clock = std::make_shared<SystemSchedulerClock>();
    auto session = QDBusConnection::sessionBus();
    // Without a connected session bus notificationBus stays empty; transition() then creates no
    // notifier and refreshNotificationPermission() returns at once.
    if (session.isConnected())
        environment.notificationBus = session;
    environment.openNotificationSettings = openDesktopNotificationSettings;
    return environment;
}

SchedulingModel::SchedulingModel(APIClient& client, std::shared_ptr<AgentStore> agents, QObject* parent)
    : SchedulingModel(client, std::move(agents), Environment::desktop(), parent)
{
}

SchedulingModel::SchedulingModel(APIClient& client, std::shared_ptr<AgentStore> agents, Environment environment,
                                 QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_environment(std::move(environment))
    , m_agentStore(std::move(agents))
{
    // A clock must exist from here on: the connections below and handleWake() use it without a
    // check.
    if (!m_environment.clock)
        m_environment.clock = std::make_shared<SystemSchedulerClock>();
    // The clock tells of wakes from sleep, a wall clock that was set and zone changes.
    QPointer<SchedulingModel> self(this);
    const auto wake = [self] {
        if (self)
            self->handleWake();
    };
    connect(m_environment.clock.get(), &SchedulerClock::woke, this, wake);
    // Both signals can share one handler because handleWake() reads the clock's zone anew each
    // time.
    connect(m_environment.clock.get(), &SchedulerClock::timeZoneChanged, this, wake);
}

// follow() runs detached on this object; once its token is cancelled it returns at its next check,
// before it reads a member again.
SchedulingModel::~SchedulingModel()
{
    // Nothing is left to follow once the model is gone; the scheduler itself ends with its owner.
    if (m_observation)
        m_observation->cancel();
}

// ---- observable state ----

namespace {
// Stores the value and returns true only if it differs. An equal value thus leaves the field, the
// list model and the signal alone, and publishing the same state twice costs the views nothing.
template <class T>
bool assign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}
} // namespace

void SchedulingModel::setTasks(std::vector<ScheduledTask> value)
{
    if (!assign(m_tasks, std::move(value)))
        return;
    // The list model is updated before the signal, so a handler finds m_tasks and m_taskList in
    // agreement. setRuns(), setAgents() and setProjects() keep the same order.
    m_taskList.apply(m_tasks);
    Q_EMIT tasksChanged();
}

void SchedulingModel::setRuns(std::vector<TaskRun> value)
{
    if (!assign(m_runs, std::move(value)))
        return;
    m_runList.apply(m_runs);
    Q_EMIT runsChanged();
}

void SchedulingModel::setAgents(std::vector<Agent> value)
{
    if (!assign(m_agents, std::move(value)))
        return;
    m_agentList.apply(m_agents);
    Q_EMIT agentsChanged();
}

void SchedulingModel::setNextRunDates(TaskDates value)
{
    if (assign(m_nextRunDates, std::move(value)))
        Q_EMIT nextRunDatesChanged();
}

void SchedulingModel::setRunningTaskIDs(TaskIDs value)
{
    if (assign(m_runningTaskIDs, std::move(value)))
        Q_EMIT runningTaskIDsChanged();
}

void SchedulingModel::setQueuedTaskIDs(TaskIDs value)
{
    if (assign(m_queuedTaskIDs, std::move(value)))
        Q_EMIT queuedTaskIDsChanged();
}

void SchedulingModel::setStarted(bool value)
{
    if (assign(m_isStarted, value))
        Q_EMIT isStartedChanged();
}

void SchedulingModel::setLoading(bool value)
{
    if (assign(m_isLoading, value))
        Q_EMIT isLoadingChanged();
}

void SchedulingModel::setMutating(bool value)
{
    if (assign(m_isMutating, value))
        Q_EMIT isMutatingChanged();
}

void SchedulingModel::setNotificationsDenied(bool value)
{
    if (assign(m_notificationsDenied, value))
        Q_EMIT notificationsDeniedChanged();
}

void SchedulingModel::setErrorMessage(std::optional<std::string> message)
{
    if (assign(m_errorMessage, std::move(message)))
        Q_EMIT errorMessageChanged();
}

void SchedulingModel::setSelectedTaskID(std::optional<Uuid> id)
{
    if (assign(m_selectedTaskID, std::move(id)))
        Q_EMIT selectedTaskIDChanged();
}

void SchedulingModel::setProjects(std::vector<Project> projects)
{
    if (!assign(m_projects, std::move(projects)))
        return;
    m_projectList.apply(m_projects);
    Q_EMIT projectsChanged();
}

void SchedulingModel::setAccountID(std::optional<LocalAccountContext> value)
{
    if (assign(m_accountID, std::move(value)))
        Q_EMIT accountIDChanged();
}

QString SchedulingModel::errorMessageText() const
{
    return m_errorMessage ? QString::fromStdString(*m_errorMessage) : QString();
}

void SchedulingModel::setErrorMessageText(const QString& message)
{
    // Empty text clears the message, matching errorMessageText(), which returns an empty string
    // when there is none.
    setErrorMessage(message.isEmpty() ? std::nullopt : std::optional(message.toStdString()));
}

QString SchedulingModel::selectedTaskIDText() const
{
    return m_selectedTaskID ? QString::fromStdString(m_selectedTaskID->toString()) : QString();
}

void SchedulingModel::setSelectedTaskIDText(const QString& id)
{
    setSelectedTaskID(id.isEmpty() ? std::nullopt : Uuid::parse(id.toStdString()));
}

// Emits without comparing, unlike the setters above. The callback is left to
// notifySchedulerChanged(), since transition() stores a scheduler before it has started and
// reports it only after start() succeeds.
void SchedulingModel::setScheduler(std::shared_ptr<Scheduler> scheduler)
{
    m_scheduler = std::move(scheduler);
    Q_EMIT schedulerChanged();
}

void SchedulingModel::notifySchedulerChanged()
{
    // A copy is called, so the callable stays alive even if m_onSchedulerChanged is replaced while
    // it runs.
    if (auto callback = m_onSchedulerChanged)
        callback(m_scheduler);
}

// ---- account switching ----

QCoro::Task<void> SchedulingModel::setAccount(std::optional<LocalAccountData> data)
{
    // Switches run one after another, and only the newest does any work. If requests 2 and 3
    // arrive while 1 is running, 2 resumes to find the revision at 3 and ends without a
    // transition; 3 waits for 2 and then runs.
    const std::int64_t revision = ++m_accountRequestRevision;
    auto previous = m_lifecycle;
    auto current = std::make_shared<Switch>();
    m_lifecycle = current;
    // The next switch goes on however this one ends.
    const auto finish = qScopeGuard([current] {
        current->done = true;
        current->finished.notify();
    });

    if (previous) {
        // The flag is set before notify() and tested before waiting, so a switch that has already
        // ended is not waited for.
        while (!previous->done)
            co_await previous->finished.wait();
    }
    if (m_accountRequestRevision == revision)
        co_await transition(std::move(data));
}

QCoro::Task<void> SchedulingModel::transition(std::optional<LocalAccountData> data)
{
    std::optional<LocalAccountContext> target;
    if (data)
        target = data->context();
    // Asking for the current account again does nothing once it has started. If its start failed,
    // m_isStarted is false and the same account goes through the whole sequence again.
    if (m_accountID == target && (!target || m_isStarted))
        co_return;

    // From here on a suspended operation of the old account finds a generation other than the one
    // it saved and drops its result. Its endMutation() no longer clears the busy flag either, so
    // that is done here.
    m_generation = Uuid::random();
    setMutating(false);
    setStarted(false);
    // Following ends before the shutdown, so states published while the old scheduler winds down
    // no longer reach apply().
    if (m_observation) {
        m_observation->cancel();
        m_observation.reset();
    }
    if (auto scheduler = m_scheduler) {
        // The local shared pointer keeps the scheduler alive across the await. A failed shutdown
        // is reported, but the switch goes on.
        auto stopped = co_await scheduler->shutdown();
        if (!stopped)
            setErrorMessage(stopped.error().description());
    }
    setScheduler(nullptr);
    notifySchedulerChanged();
    m_notifier.reset();
    setStarted(false);
    // The old lists are emptied before accountIDChanged() goes out, so its handlers do not see the
    // new account beside the old one's tasks.
    setTasks({});
    setRuns({});
    setAgents({});
    setProjects({});
    setNextRunDates({});
    setRunningTaskIDs({});
    setQueuedTaskIDs({});
    setAccountID(target);
    // Kept for reload(), which sets the account to none and then restores it from this data.
    m_localData = data;
    setSelectedTaskID(std::nullopt);
    if (!data)
        co_return;

    m_agentStore = data->sharedAgents();
    setLoading(true);
    auto store = m_agentStore;
    // Agents come before the scheduler. If they cannot be loaded, none is created and the account
    // stays set but not started, which makes reload() do a full restart.
    auto agents = co_await store->load();
    if (!agents) {
        setErrorMessage(agents.error().description());
        setLoading(false);
        co_return;
    }
    setAgents(std::move(*agents));

    if (m_environment.notificationBus) {
        const QPointer<SchedulingModel> self(this);
        // Both callbacks go through the QPointer, so a notification answered after the model is
        // gone does nothing.
        m_notifier = UserNotificationTaskNotifier::create(
            *m_environment.notificationBus, [self](Uuid chatID) {
                if (self)
                    self->openChatFromNotification(chatID);
            },
            [self](Uuid taskID) {
                if (self)
                    self->openTaskFromNotification(taskID);
            });
    }

    const LocalAccountData account = *data;
    // Each run's context (who is signed in, the task's agent and project) is taken in the core, once.
    auto contexts = ScheduledContextService::make(m_client, account.context(), account.sharedProjects(),
                                                  account.sharedAgents());
    if (!contexts) {
        setErrorMessage(contexts.error().description());
        setLoading(false);
        co_return;
    }
    Scheduler::ContextProvider contextProvider = [contexts = *contexts](ScheduledTask task,
                                                                       CancellationToken cancellation) {
        return contexts.snapshot(std::move(task), std::move(cancellation));
    };
    // No zone of its own: the scheduler follows the clock's, which follows the system setting.
    auto scheduler = Scheduler::create(std::make_shared<TaskScheduleStore>(account.sharedTasks()),
                                       std::make_shared<ChatTaskRunner>(m_client),
                                       m_environment.clock, m_notifier, nullptr, std::move(contextProvider));
    // Stored before start(), yet the task operations also check m_isStarted, so they do not reach
    // this scheduler until its first state has been applied.
    setScheduler(scheduler);

    auto started = co_await scheduler->start();
    if (!started) {
        setErrorMessage(started.error().description());
        setLoading(false);
        co_return;
    }
    notifySchedulerChanged();
    apply(*scheduler->state());
    setStarted(true);
    setErrorMessage(std::nullopt);
    m_observation.emplace();
    // Not awaited: follow() runs alongside until the token is cancelled. Runs that had succeeded
    // earlier are already in m_runs by now, so they do not count as newly completed.
    follow(scheduler, m_observation->token());
    co_await refreshNotificationPermission();
    setLoading(false);
}

void SchedulingModel::apply(const SchedulerState& state)
{
    setTasks(state.tasks);
    // Sorts a copy, as the state is const. LatestRunIndex expects the newest start first; the
    // stable sort leaves runs with equal start times in the scheduler's order.
    auto runs = state.runs;
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TaskRun& a, const TaskRun& b) { return a.startedAt > b.startedAt; });
    setRuns(std::move(runs));
    setNextRunDates(state.nextRunDates);
    setRunningTaskIDs(state.runningTaskIDs);
    setQueuedTaskIDs(state.queuedTaskIDs);
    // Sets but does not clear: a state without an error leaves an earlier message standing.
    if (state.error)
        setErrorMessage(*state.error);
}

QCoro::Task<void> SchedulingModel::follow(std::shared_ptr<Scheduler> scheduler, CancellationToken cancellation)
{
    const auto changes = scheduler->changes();
    while (true) {
        auto state = co_await changes->next(cancellation);
        if (!state || cancellation.isCancelled())
            co_return;
        // Must be collected before apply() replaces m_runs. A run listed as running before and as
        // succeeded now is missing from this set and triggers the callback; two such runs in one
        // state trigger it once.
        std::set<Uuid> succeeded;
        for (const auto& run : m_runs) {
            if (run.status == TaskRun::Status::succeeded)
                succeeded.insert(run.id);
        }
        apply(*state);
        const bool newlySucceeded = std::any_of(state->runs.begin(), state->runs.end(), [&](const TaskRun& run) {
            return run.status == TaskRun::Status::succeeded && !succeeded.contains(run.id);
        });
        if (newlySucceeded) {
            // The next state is taken only after the callback has finished.
            if (auto callback = m_onRunCompleted)
                co_await callback();
        }
    }
}

void SchedulingModel::openChatFromNotification(Uuid chatID)
{
    openChat(chatID);
}

void SchedulingModel::openChat(Uuid chatID)
{
    // The coroutine is not awaited, so it works on the QPointer and its own copy of the callback;
    // the model may be deleted while the chat opens.
    openChatLater(QPointer<SchedulingModel>(this), chatID);
}

QCoro::Task<void> SchedulingModel::openChatLater(QPointer<SchedulingModel> model, Uuid chatID)
{
    if (!model)
        co_return;
    if (auto callback = model->m_onOpenChat)
        co_await callback(chatID);
}

void SchedulingModel::openTaskFromNotification(Uuid taskID)
{
    // Selected first, so that whatever the callback opens already finds the task selected.
    setSelectedTaskID(taskID);
    if (auto callback = m_onOpenTask)
        callback();
}

QCoro::Task<void> SchedulingModel::handleWake()
{
    if (!m_isStarted || !m_scheduler)
        co_return;
    const Uuid generation = m_generation;
    auto scheduler = m_scheduler;
    auto handled = co_await scheduler->handleWake(m_environment.clock->timeZone());
    // The account may have changed during the call; the local scheduler is then the old one, and
    // its state or error must not be shown for the new account.
    if (m_generation != generation)
        co_return;
    if (handled)
        apply(*scheduler->state());
    else
        setErrorMessage(handled.error().description());
}

QCoro::Task<void> SchedulingModel::refreshNotificationPermission()
{
    if (!m_environment.notificationBus)
        co_return;
    // Overlapping checks are numbered and only the newest may write. If check 2 answers before
    // check 1, the late answer of 1 is dropped because m_permissionRead is already 2.
    const quint64 read = ++m_permissionRead;
    const bool available = co_await UserNotificationTaskNotifier::serverAvailable(*m_environment.notificationBus);
    if (read == m_permissionRead)
        setNotificationsDenied(!available);
}

QCoro::Task<void> SchedulingModel::reload()
{
    if (!m_accountID) {
        if (auto callback = m_onRetryStart)
            co_await callback();
        co_return;
    }
    const auto restore = m_localData;
    // A started scheduler without an error needs no restart: the agents are read again, and
    // handleWake() publishes the scheduler's current state.
    if (m_isStarted && m_scheduler && !m_scheduler->state()->error) {
        const Uuid generation = m_generation;
        auto store = m_agentStore;
        auto agents = co_await store->load();
        if (m_generation != generation)
            co_return;
        if (!agents) {
            setErrorMessage(agents.error().description());
            co_return;
        }
        setAgents(std::move(*agents));
        setErrorMessage(std::nullopt);
        co_await handleWake();
        co_return;
    }
    // setAccount() raises the revision by one, so from 4 it should stand at 5 afterwards. A 6
    // means that another switch was requested meanwhile, and restoring the old account would
    // override it. Going through no account is what forces the restart, as transition() skips an
    // account that has started.
    const std::int64_t expected = m_accountRequestRevision + 1;
    co_await setAccount(std::nullopt);
    if (m_accountRequestRevision != expected)
        co_return;
    co_await setAccount(restore);
}

// ---- task and agent operations ----

void SchedulingModel::endMutation(const Uuid& entryGeneration)
{
    // A transition has cleared the flag itself, and a newer operation may have set it since.
    if (m_generation == entryGeneration)
        setMutating(false);
}

QCoro::Task<Result<void>> SchedulingModel::save(Agent agent)
{
    const Uuid generation = m_generation;
    setMutating(true);
    auto store = m_agentStore;
    auto stored = co_await store->upsert(std::move(agent));
    if (!stored) {
        endMutation(generation);
        co_return stored.error();
    }
    // The store held now: after a switch, the new account's.
    store = m_agentStore;
    auto agents = co_await store->load();
    if (!agents) {
        endMutation(generation);
        co_return agents.error();
    }
    // The agent is stored by now; the cancellation tells the caller that the account changed
    // meanwhile and the list was not published. The busy flag needs no reset here, as the
    // transition cleared it.
    if (m_generation != generation)
        co_return CancellationError{};
    setAgents(std::move(*agents));
    endMutation(generation);
    co_return Result<void>{};
}

QCoro::Task<void> SchedulingModel::remove(Agent agent)
{
    const Uuid generation = m_generation;
    setMutating(true);
    std::optional<Result<std::vector<Agent>>> agents;
    auto store = m_agentStore;
    auto removed = co_await store->deleteAgent(agent.id);
    if (removed) {
        store = m_agentStore;
        agents.emplace(co_await store->load());
    }
    if (m_generation == generation) {
        // agents is filled only when the deletion succeeded, so testing removed first avoids
        // dereferencing an empty optional. A failed deletion and a failed reload give the same
        // message.
        if (!removed || !*agents)
            setErrorMessage(std::string(agentDeleteFailed));
        else
            setAgents(std::move(**agents));
    }
    endMutation(generation);
}

QCoro::Task<Result<void>> SchedulingModel::save(ScheduledTask task)
{
    if (!m_scheduler || !m_isStarted)
        co_return SchedulerError{SchedulerError::notStarted};
    const Uuid generation = m_generation;
    setMutating(true);
    auto scheduler = m_scheduler;
    auto saved = co_await scheduler->upsert(std::move(task));
    if (!saved) {
        endMutation(generation);
        co_return saved.error();
    }
    if (m_generation != generation)
        co_return CancellationError{};
    // Published here so that the caller sees its change on return; if follow() later delivers the
    // same state, the setters find nothing new.
    apply(*scheduler->state());
    endMutation(generation);
    co_return Result<void>{};
}

QCoro::Task<void> SchedulingModel::setEnabled(ScheduledTask task, bool enabled)
{
    const Uuid generation = m_generation;
    task.enabled = enabled;
    auto saved = co_await save(std::move(task));
    // save() returns its error without showing it, so that happens here, for notStarted too. A
    // cancellation through an account switch stays silent because the generation then differs.
    if (!saved && m_generation == generation)
        setErrorMessage(saved.error().description());
}

QCoro::Task<void> SchedulingModel::remove(ScheduledTask task)
{
    if (!m_scheduler || !m_isStarted)
        co_return;
    const Uuid generation = m_generation;
    setMutating(true);
    auto scheduler = m_scheduler;
    auto removed = co_await scheduler->remove(task.id);
    if (m_generation == generation) {
        if (!removed) {
            setErrorMessage(removed.error().description());
        } else {
            apply(*scheduler->state());
            setSelectedTaskID(std::nullopt);
        }
    }
    endMutation(generation);
}

QCoro::Task<Result<void>> SchedulingModel::runNow(Uuid taskID)
{
    if (!m_scheduler || !m_isStarted)
        co_return SchedulerError{SchedulerError::notStarted};
    // A task already running or queued is left alone and counts as success, so pressing twice does
    // not ask for a second run.
    if (m_runningTaskIDs.contains(taskID) || m_queuedTaskIDs.contains(taskID))
        co_return Result<void>{};
    const Uuid generation = m_generation;
    setMutating(true);
    auto scheduler = m_scheduler;
    auto run = co_await scheduler->runNow(taskID);
    if (!run) {
        endMutation(generation);
        co_return run.error();
    }
    if (m_generation != generation)
        co_return CancellationError{};
    apply(*scheduler->state());
    endMutation(generation);
    co_return Result<void>{};
}

std::vector<TaskRun> SchedulingModel::history(const Uuid& taskID) const
{
    // m_runs is sorted by apply(), so the task's runs come out newest first as well; a task
    // without runs gives an empty list.
    std::vector<TaskRun> runs;
    for (const auto& run : m_runs) {
        if (run.taskID == taskID)
            runs.push_back(run);
    }
    return runs;
}

std::string SchedulingModel::status(const ScheduledTask& task) const
{
    return status(task, m_runningTaskIDs, m_queuedTaskIDs);
}

std::string SchedulingModel::status(const ScheduledTask& task, const TaskIDs& running, const TaskIDs& queued)
{
    // Queued is tested first, so a task in both sets reads "Queued". The enabled flag decides only
    // when it is in neither.
    if (queued.contains(task.id))
        return "Queued";
    if (running.contains(task.id))
        return "Running";
    return task.enabled ? "Active" : "Paused";
}

QCoro::Task<void> SchedulingModel::requestNotifications()
{
    auto notifier = m_notifier;
    // Without a notifier there is no authorization to request, so only the presence of a
    // notification server is checked.
    if (!notifier) {
        co_await refreshNotificationPermission();
        co_return;
    }
    auto answered = co_await notifier->requestAuthorization();
    if (!answered) {
        setErrorMessage(std::string(permissionRequestFailed));
        co_return;
    }
    co_await refreshNotificationPermission();
}

bool SchedulingModel::openNotificationSettings()
{
    // False when no opener was supplied as well as when it could start nothing.
    return m_environment.openNotificationSettings && m_environment.openNotificationSettings();
}

std::vector<QStringList> SchedulingModel::notificationSettingsCommands(const QString& currentDesktops)
{
    // Each desktop's own notification settings, tried in this order until one starts.
    struct Known {
        const char* desktop;
        std::vector<QStringList> commands;
    };
    static const std::vector<Known> known{
        {"kde", {{QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")},
                 {QStringLiteral("systemsettings5"), QStringLiteral("kcm_notifications")}}},
        {"budgie", {{QStringLiteral("budgie-control-center"), QStringLiteral("notifications")},
                    {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}}},
        {"x-cinnamon", {{QStringLiteral("cinnamon-settings"), QStringLiteral("notifications")}}},
        {"gnome", {{QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}}},
        {"unity", {{QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}}},
        {"xfce", {{QStringLiteral("xfce4-notifyd-config")}}},
        {"mate", {{QStringLiteral("mate-notification-properties")}}},
    };
    // A colon-separated list, most specific first ("ubuntu:GNOME", "Budgie:GNOME").
    for (const QString& name : currentDesktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The first name with an entry decides. In "ubuntu:GNOME", ubuntu has none, so GNOME
        // matches regardless of case and gives gnome-control-center; in "Budgie:GNOME" the budgie
        // commands are returned and GNOME is not looked at.
        for (const Known& desktop : known) {
            if (name.compare(QLatin1String(desktop.desktop), Qt::CaseInsensitive) == 0)
                return desktop.commands;
        }
    }
    // An empty variable or an unlisted desktop gives no commands, and
    // openDesktopNotificationSettings() then returns false.
    return {};
}

} // namespace qm
