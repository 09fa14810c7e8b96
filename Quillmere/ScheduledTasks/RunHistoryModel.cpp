/*
 * Turns the runs of one task into display cards and serves them as list rows. A new scheduling
 * model, a new task identifier or a change in the runs or the waiting tasks leads to rebuild,
 * which reads the history afresh, has runCards sort and format it, and hands the result to apply.
 * The rows are finished values, so roleData merely picks a field.
 */
#include "RunHistoryModel.h"

#include "TaskListModel.h"

#include <algorithm>

namespace qm::ui {

namespace {

QString iconOf(TaskRun::Status status)
{
    // There is no default case, so a compiler can warn when a new status lacks an icon.
    switch (status) {
    case TaskRun::Status::queued:
        return QStringLiteral("clock");
    case TaskRun::Status::running:
        return QStringLiteral("progress");
    case TaskRun::Status::succeeded:
        return QStringLiteral("checkmark.circle");
    case TaskRun::Status::failed:
        return QStringLiteral("exclamationmark.circle");
    case TaskRun::Status::skipped:
        return QStringLiteral("arrow.right.circle");
    }
    return {};
}

} // namespace

std::vector<RunCard> runCards(std::vector<TaskRun> runs, bool queued, const QLocale& locale)
{
    // Sorts the function's own copy. Starts of 9:00, 10:00 and 9:00 become 10:00 and then the two
    // 9:00 runs in their given order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TaskRun& a, const TaskRun& b) { return a.startedAt > b.startedAt; });
    std::vector<RunCard> cards;
    cards.reserve(runs.size());
    for (const TaskRun& run : runs) {
        RunCard card;
        card.id = run.id;
        // A running run of a task that also waits for another reads as waiting.
        card.status = runStatusWord(run.status == TaskRun::Status::running && queued ? TaskRun::Status::queued
                                                                                   : run.status);
        // Taken from the run's own status: a running run that reads as queued keeps the progress
        // icon.
        card.icon = iconOf(run.status);
        card.startedAt = formatRunDate(run.startedAt, locale);
        card.preview = QString::fromStdString(run.preview.value_or(std::string()));
        // Kept apart from the text, since an error that is present but empty gives the same empty
        // string as no error.
        card.hasError = run.error.has_value();
        card.error = QString::fromStdString(run.error.value_or(std::string()));
        card.chatID = run.chatID ? QString::fromStdString(run.chatID->toString()) : QString();
        card.failed = run.status == TaskRun::Status::failed;
        cards.push_back(std::move(card));
    }
    return cards;
}

RunHistoryModel::RunHistoryModel(QObject* parent) : KeyedListModel(parent)
{
    announceCount(this, &RunHistoryModel::countChanged);
}

void RunHistoryModel::setScheduling(SchedulingModel* scheduling)
{
    // A false result ends the setter before any connection is made or signal sent.
    if (!replaceScheduling(m_scheduling, scheduling, this))
        return;
    if (scheduling) {
        connect(scheduling, &SchedulingModel::runsChanged, this, &RunHistoryModel::rebuild);
        connect(scheduling, &SchedulingModel::queuedTaskIDsChanged, this, &RunHistoryModel::rebuild);
        // The cards are copies and would outlive the scheduling model, so they are emptied when it
        // is destroyed.
        connect(scheduling, &QObject::destroyed, this, [this] { apply({}); });
    }
    rebuild();
    Q_EMIT schedulingChanged();
}

void RunHistoryModel::setTaskID(const QString& taskID)
{
    if (m_taskID == taskID)
        return;
    m_taskID = taskID;
    // The rows are replaced before the signal goes out, so its listeners already find the new
    // task's cards.
    rebuild();
    Q_EMIT taskIDChanged();
}

void RunHistoryModel::openChat(const QString& chatID) const
{
    const auto id = Uuid::parse(chatID.toStdString());
    if (m_scheduling && id)
        m_scheduling->openChat(*id);
}

void RunHistoryModel::rebuild()
{
    // An empty or malformed identifier does not parse and clears the list, as a missing scheduling
    // model does.
    const auto id = Uuid::parse(m_taskID.toStdString());
    if (!m_scheduling || !id) {
        apply({});
        return;
    }
    apply(runCards(m_scheduling->history(*id), m_scheduling->queuedTaskIDs().contains(*id), QLocale()));
}

QHash<int, QByteArray> RunHistoryModel::roleNames() const
{
    return {
        {IdRole, "identifier"}, {StatusRole, "status"},     {IconRole, "icon"},
        {StartedAtRole, "startedAt"}, {PreviewRole, "preview"}, {ErrorRole, "error"},
        {HasErrorRole, "hasError"}, {ChatIDRole, "chatID"}, {FailedRole, "failed"},
    };
}

QVariant RunHistoryModel::roleData(const RunCard& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case StatusRole:
        return row.status;
    case IconRole:
        return row.icon;
    case StartedAtRole:
        return row.startedAt;
    case PreviewRole:
        return row.preview;
    case ErrorRole:
        return row.error;
    case HasErrorRole:
        return row.hasError;
    case ChatIDRole:
        return row.chatID;
    case FailedRole:
        return row.failed;
    default:
        return {};
    }
}

} // namespace qm::ui
