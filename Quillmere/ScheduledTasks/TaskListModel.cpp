/*
 * Turns the tasks, runs and live state of a scheduling model into list rows with finished display
 * text. rebuild() gathers the current state, taskRows() filters and formats it, and apply() takes
 * the new rows. The newest run of each task is kept in a separate index, which has to be refreshed
 * before the rows are built whenever the runs change. The free functions at the top do the
 * formatting and take the locale as an argument, so they depend on no list.
 */
#include "TaskListModel.h"

#include "QuillmereKit/Scheduling/SchedulePreset.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

namespace qm::ui {

QString shortTimeFormat(const QLocale& locale)
{
    // Hours and minutes only: some locales' short time format carries seconds.
    static const QRegularExpression seconds(QStringLiteral("[:.]s+"));
    // Takes the separator away with the seconds: "h:mm:ss AP" becomes "h:mm AP" and "HH.mm.ss"
    // becomes "HH.mm".
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

QString abbreviatedDateFormat(const QLocale& locale)
{
    // The locale's long date in its own order, without the weekday and with the month's short name:
    // "MMM d, yyyy", "d. MMM yyyy", "yyyy年M月d日".
    static const QRegularExpression weekday(QStringLiteral("d{3,4}[,.\\x{060c}\\x{ff0c}]?\\s*"));
    // Needed where the weekday comes last: "yyyy, MMMM d, dddd" loses "dddd" and keeps a trailing
    // comma and space, which this removes.
    static const QRegularExpression edges(QStringLiteral("^[,\\s]+|[,\\s]+$"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes first, as its removal is what exposes loose edges. "dddd, MMMM d, yyyy"
    // becomes "MMMM d, yyyy", then "MMM d, yyyy"; the single "d" survives because the weekday
    // pattern needs at least three.
    format.remove(weekday).remove(edges).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.isEmpty() ? locale.dateFormat(QLocale::ShortFormat) : format;
}

// The instant is shown in the system's local time zone, with anything finer than a millisecond cut
// off. Date and time are formatted apart, since each has its own shortened pattern.
QString formatRunDate(Instant instant, const QLocale& locale)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::LocalTime);
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), shortTimeFormat(locale));
}

// Tries the recognised presets first, then a fixed day of the month, and finally the expression's
// own description, so each expression gets some text.
QString scheduleDescription(const CronExpression& cron, const QLocale& locale)
{
    const auto at = [&](std::int64_t hour, std::int64_t minute) {
        return locale.toString(QTime(int(hour), int(minute)), shortTimeFormat(locale));
    };
    const SchedulePreset preset = SchedulePreset::recognise(cron);
    switch (preset.kind) {
    case SchedulePreset::Kind::daily:
        return QCoreApplication::translate("TaskListModel", "Every day at %1").arg(at(preset.hour, preset.minute));
    case SchedulePreset::Kind::weekdays:
        return QCoreApplication::translate("TaskListModel", "Every weekday at %1").arg(at(preset.hour, preset.minute));
    case SchedulePreset::Kind::weekly: {
        const std::string_view day = weekdayDisplayName(preset.day);
        return QCoreApplication::translate("TaskListModel", "Every %1 at %2")
            .arg(QString::fromLatin1(day.data(), qsizetype(day.size())), at(preset.hour, preset.minute));
    }
    case SchedulePreset::Kind::hourly:
    case SchedulePreset::Kind::custom:
        break;
    }
    // Single values are required because only the first of each is printed. "30 9 15 * *" reads as
    // 9:30 on day 15, whereas "30 9 1,15 * *" has two days and falls through to the general
    // description.
    if (preset.kind == SchedulePreset::Kind::custom && cron.hour().count() == 1 && cron.minute().count() == 1
        && cron.dayOfMonth().count() == 1 && cron.month().unrestricted() && cron.dayOfWeek().unrestricted()) {
        return QCoreApplication::translate("TaskListModel", "At %1 on day %2 of the month")
            .arg(at(cron.hour().values().front(), cron.minute().values().front()),
                 QString::number(cron.dayOfMonth().values().front()));
    }
    // No time of day in it: the hourly phrase, or the expression itself.
    return QString::fromStdString(cron.humanDescription());
}

QString runStatusWord(TaskRun::Status status)
{
    QString word = QString::fromLatin1(rawValue(status).data(), qsizetype(rawValue(status).size()));
    // Only the first letter is raised, and an empty word has none to index.
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

// Relies on the newest-first order: try_emplace leaves an existing entry alone, so older runs
// cannot replace it. For runs of tasks A, B, A the index holds two entries, and A's status is that
// of the first.
void LatestRunIndex::rebuild(const std::vector<TaskRun>& runs)
{
    m_latest.clear();
    m_latest.reserve(runs.size());
    // The first run of a task in the newest-first list is its newest.
    for (const TaskRun& run : runs)
        m_latest.try_emplace(run.taskID, run.status);
}

std::optional<TaskRun::Status> LatestRunIndex::latest(const Uuid& taskID) const
{
    const auto found = m_latest.find(taskID);
    if (found == m_latest.end())
        return std::nullopt;
    return found->second;
}

// Rows keep the order that applyTaskFilter() returns; nothing is sorted here.
std::vector<TaskRow> taskRows(const TaskRowSource& source, const LatestRunIndex& runs, const QLocale& locale)
{
    const std::vector<ScheduledTask> visible = applyTaskFilter(source.filter, source.tasks, source.query);
    std::vector<TaskRow> rows;
    rows.reserve(visible.size());
    for (const ScheduledTask& task : visible) {
        TaskRow row;
        row.id = task.id;
        row.name = QString::fromStdString(task.name);
        row.status = QString::fromStdString(SchedulingModel::status(task, source.running, source.queued));
        row.schedule = scheduleDescription(task.cron, locale);
        // A task without a next date keeps an empty nextRun, which the accessible name then leaves
        // out.
        if (const auto next = source.nextRunDates.find(task.id); next != source.nextRunDates.end())
            row.nextRun = QCoreApplication::translate("TaskListModel", "Next %1").arg(formatRunDate(next->second, locale));
        const auto latest = runs.latest(task.id);
        row.lastRun = latest ? QCoreApplication::translate("TaskListModel", "Last run: %1").arg(runStatusWord(*latest)) : QCoreApplication::translate("TaskListModel", "No runs yet");
        row.enabled = task.enabled;
        row.selected = source.selected == task.id;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns false when nothing changes, so the caller does not connect its handlers twice. The null
// arguments to disconnect match every signal and slot, which cuts all connections from the old
// model to this receiver, lambdas included, and leaves other receivers alone.
bool replaceScheduling(QPointer<SchedulingModel>& held, SchedulingModel* next, QObject* receiver)
{
    if (held == next)
        return false;
    if (held)
        QObject::disconnect(held, nullptr, receiver, nullptr);
    held = next;
    return true;
}

TaskListModel::TaskListModel(QObject* parent) : KeyedListModel(parent)
{
    announceCount(this, &TaskListModel::countChanged);
}

void TaskListModel::setScheduling(SchedulingModel* scheduling)
{
    if (!replaceScheduling(m_scheduling, scheduling, this))
        return;
    if (scheduling) {
        // The index comes first: rebuild() takes each row's last status from it and would
        // otherwise show the previous one.
        connect(scheduling, &SchedulingModel::runsChanged, this, [this] {
            reindexRuns();
            rebuild();
        });
        // None of these signals concerns the runs, so the index is kept and only the rows are made
        // again.
        for (auto signal : {&SchedulingModel::tasksChanged, &SchedulingModel::nextRunDatesChanged,
                            &SchedulingModel::runningTaskIDsChanged, &SchedulingModel::queuedTaskIDsChanged,
                            &SchedulingModel::selectedTaskIDChanged})
            connect(scheduling, signal, this, &TaskListModel::rebuild);
        connect(scheduling, &QObject::destroyed, this, [this] { apply({}); });
    }
    // Also correct for a null model: both calls then work with empty lists. The signal comes last,
    // so its handlers see the new rows.
    reindexRuns();
    rebuild();
    Q_EMIT schedulingChanged();
}

void TaskListModel::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    rebuild();
    Q_EMIT queryChanged();
}

void TaskListModel::setFilter(TaskFilter filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    rebuild();
    Q_EMIT filterChanged();
}

QString TaskListModel::filterText() const
{
    const std::string_view raw = rawValue(m_filter);
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

void TaskListModel::setFilterText(const QString& text)
{
    // Text that names no filter is ignored and the current filter stays.
    if (const auto filter = taskFilter(text.toStdString()))
        setFilter(*filter);
}

void TaskListModel::reindexRuns()
{
    m_runs.rebuild(m_scheduling ? m_scheduling->runs() : std::vector<TaskRun>{});
}

void TaskListModel::rebuild()
{
    // Counted before the filter and the query apply, so it can be larger than the number of rows.
    // With ten tasks and a query matching two, the total stays ten.
    const int total = m_scheduling ? int(m_scheduling->tasks().size()) : 0;
    if (m_total != total) {
        m_total = total;
        Q_EMIT totalChanged();
    }
    if (!m_scheduling) {
        apply({});
        return;
    }
    const std::string query = m_query.toStdString();
    const TaskRowSource source{m_scheduling->tasks(), m_scheduling->nextRunDates(), m_scheduling->runningTaskIDs(),
                               m_scheduling->queuedTaskIDs(), m_scheduling->selectedTaskID(), m_filter, query};
    // The default locale is fetched on each rebuild, so a changed default shows in the texts from
    // the next rebuild on.
    apply(taskRows(source, m_runs, QLocale()));
}

// Delegates bind to these names, so renaming one here means changing the QML that uses it.
QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},   {NameRole, "name"},       {StatusRole, "status"},
        {ScheduleRole, "schedule"}, {NextRunRole, "nextRun"}, {LastRunRole, "lastRun"},
        {EnabledRole, "enabled"}, {SelectedRole, "isSelected"}, {AccessibleNameRole, "accessibleName"},
    };
}

QVariant TaskListModel::roleData(const TaskRow& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case NameRole:
        return row.name;
    case StatusRole:
        return row.status;
    case ScheduleRole:
        return row.schedule;
    case NextRunRole:
        return row.nextRun;
    case LastRunRole:
        return row.lastRun;
    case EnabledRole:
        return row.enabled;
    case SelectedRole:
        return row.selected;
    // One sentence for screen readers. The empty nextRun is skipped to avoid two commas in a row;
    // lastRun needs no such test because taskRows() fills it even for a task that has not run.
    case AccessibleNameRole: {
        QStringList parts{row.name, row.status, row.schedule};
        if (!row.nextRun.isEmpty())
            parts << row.nextRun;
        parts << row.lastRun;
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

} // namespace qm::ui
