/*
 * Puts the scheduling model's selected task into words and flags for a detail pane and passes the
 * pane's actions back to that model. No task is stored here: the getters that need one call
 * task(), which searches the model's list afresh, and fall back to an empty or neutral value when
 * nothing matches. The scheduling model and the catalog are held by guarded pointers and may be
 * absent. Their change signals are joined into the single signal changed, which tells bound
 * properties to read again.
 */
#include "TaskDetailModel.h"

#include "TaskListModel.h"

#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <QTimeZone>

namespace qm::ui {

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

TaskDetailModel::TaskDetailModel(QObject* parent) : QObject(parent) {}

void TaskDetailModel::setScheduling(SchedulingModel* scheduling)
{
    if (!replaceScheduling(m_scheduling, scheduling, this))
        return;
    if (scheduling) {
        // The getters draw on all these parts of the model, so leaving a signal out would let the
        // pane show an outdated value.
        for (auto signal : {&SchedulingModel::tasksChanged, &SchedulingModel::agentsChanged,
                            &SchedulingModel::selectedTaskIDChanged, &SchedulingModel::nextRunDatesChanged,
                            &SchedulingModel::runningTaskIDsChanged, &SchedulingModel::queuedTaskIDsChanged,
                            &SchedulingModel::isMutatingChanged, &SchedulingModel::isStartedChanged})
            connect(scheduling, signal, this, &TaskDetailModel::changed);
    }
    Q_EMIT changed();
}

void TaskDetailModel::setCatalog(CatalogStore* store)
{
    if (m_catalog == store)
        return;
    // Without this the former store, if still alive, would go on triggering changed.
    if (m_catalog)
        disconnect(m_catalog, nullptr, this, nullptr);
    m_catalog = store;
    if (store)
        connect(store, &CatalogStore::modelsChanged, this, &TaskDetailModel::changed);
    Q_EMIT changed();
}

// Returns a copy, so callers do not depend on the list staying as it was. A task in the result
// also proves that m_scheduling was set, which is why the getters below use that pointer without
// testing it again.
std::optional<ScheduledTask> TaskDetailModel::task() const
{
    if (!m_scheduling || !m_scheduling->selectedTaskID())
        return std::nullopt;
    for (const ScheduledTask& task : m_scheduling->tasks()) {
        if (task.id == *m_scheduling->selectedTaskID())
            return task;
    }
    return std::nullopt;
}

QString TaskDetailModel::taskID() const
{
    const auto shown = task();
    return shown ? text(shown->id.toString()) : QString();
}

QString TaskDetailModel::name() const
{
    const auto shown = task();
    return shown ? text(shown->name) : QString();
}

QString TaskDetailModel::status() const
{
    const auto shown = task();
    return shown ? text(m_scheduling->status(*shown)) : QString();
}

QString TaskDetailModel::schedule() const
{
    const auto shown = task();
    return shown ? scheduleDescription(shown->cron, QLocale()) : QString();
}

QString TaskDetailModel::timeZone() const
{
    // The system's zone, given even when no task is selected.
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QString TaskDetailModel::nextRun() const
{
    const auto shown = task();
    if (!shown)
        return {};
    const auto next = m_scheduling->nextRunDates().find(shown->id);
    // A selected task need not have an entry here; the text is then empty, without the "Next run"
    // prefix.
    if (next == m_scheduling->nextRunDates().end())
        return {};
    return QStringLiteral("Next run ") + formatRunDate(next->second, QLocale());
}

QString TaskDetailModel::prompt() const
{
    const auto shown = task();
    return shown ? text(shown->prompt) : QString();
}

QString TaskDetailModel::runner() const
{
    const auto shown = task();
    if (!shown)
        return {};
    // The agent identifier alone decides, even when the task also carries a model.
    if (shown->agentID) {
        for (const Agent& agent : m_scheduling->agents()) {
            if (agent.id == *shown->agentID)
                return QStringLiteral("Agent: ") + text(agent.name);
        }
        // A task whose agent is not in the list ends here and never falls through to its model.
        return QStringLiteral("Agent: Missing agent \u2014 edit this task");
    }
    if (shown->model && m_catalog) {
        for (const CatalogModel& model : m_catalog->models()) {
            if (model.id == *shown->model)
                return QStringLiteral("Model: ") + text(model.displayName);
        }
    }
    // Reached when the task names no model, when there is no catalog, or when the catalog does not
    // list the model.
    return QStringLiteral("Model: Unavailable \u2014 edit this task");
}

QString TaskDetailModel::notifications() const
{
    const auto shown = task();
    return shown && shown->notify ? QStringLiteral("Notifications on") : QStringLiteral("Notifications off");
}

bool TaskDetailModel::actionsEnabled() const
{
    return m_scheduling && m_scheduling->isStarted() && !m_scheduling->isMutating();
}

bool TaskDetailModel::runNowEnabled() const
{
    // A task that is already running or waiting cannot be started again from here, even while the
    // other actions are enabled.
    const auto shown = task();
    return shown && actionsEnabled() && !m_scheduling->runningTaskIDs().contains(shown->id)
        && !m_scheduling->queuedTaskIDs().contains(shown->id);
}

QString TaskDetailModel::pauseTitle() const
{
    const auto shown = task();
    // Without a selected task the title is "Pause".
    return shown && !shown->enabled ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

bool TaskDetailModel::queued() const
{
    const auto shown = task();
    return shown && m_scheduling->queuedTaskIDs().contains(shown->id);
}

void TaskDetailModel::select(const QString& taskID)
{
    if (m_scheduling)
        m_scheduling->setSelectedTaskIDText(taskID);
}

void TaskDetailModel::clearSelection()
{
    if (m_scheduling)
        m_scheduling->setSelectedTaskID(std::nullopt);
}

void TaskDetailModel::runNow()
{
    if (const auto shown = task())
        runNowTask(*shown);
}

// Takes the task by value because the coroutine outlives the local copy that runNow passes in.
QCoro::Task<void> TaskDetailModel::runNowTask(ScheduledTask task)
{
    // A local guarded pointer keeps the error with the model that ran the task, even if another
    // one is set meanwhile. It is tested again after the await, since the model may have been
    // destroyed by then.
    QPointer<SchedulingModel> scheduling = m_scheduling;
    if (!scheduling)
        co_return;
    const Result<void> ran = co_await scheduling->runNow(task.id);
    if (!ran && scheduling)
        scheduling->setErrorMessage(ran.error().description());
}

void TaskDetailModel::toggleEnabled()
{
    // Passes the opposite of the state just read: an enabled task is paused, a paused one resumed.
    if (const auto shown = task(); shown && m_scheduling)
        m_scheduling->setEnabled(*shown, !shown->enabled);
}

void TaskDetailModel::remove(const QString& taskID)
{
    if (!m_scheduling)
        return;
    // Goes by the given identifier and not by the selection, which may have moved on. Text that
    // does not parse, or a task no longer listed, removes nothing.
    const auto id = Uuid::parse(taskID.toStdString());
    for (const ScheduledTask& task : m_scheduling->tasks()) {
        if (id && task.id == *id) {
            m_scheduling->remove(task);
            // Leaves at once, so the loop does not continue over a list that the removal may have
            // changed.
            return;
        }
    }
}

void TaskDetailModel::reload()
{
    if (m_scheduling)
        m_scheduling->reload();
}

} // namespace qm::ui
