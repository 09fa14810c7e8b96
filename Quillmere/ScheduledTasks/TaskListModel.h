#pragma once

#include "Quillmere/Design/KeyedListModel.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/TaskFilter.h"
#include "QuillmereKit/Scheduling/TaskRun.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <unordered_map>
#include <vector>

namespace qm::ui {

// The locale's short time of day, without seconds: "h:mm AP", "HH:mm".
QString shortTimeFormat(const QLocale& locale);
// The locale's abbreviated date in its own order: "MMM d, yyyy", "d. MMM yyyy".
QString abbreviatedDateFormat(const QLocale& locale);
// "Dec 16, 2026, 9:00 AM" ("16. Dez. 2026, 09:00") in the given locale and the system's current time
// zone: an abbreviated date and a short time.
QString formatRunDate(Instant instant, const QLocale& locale);
// The schedule in words, its time of day written as the locale writes times ("Every day at 09:00").
QString scheduleDescription(const CronExpression& cron, const QLocale& locale);
// A run status's raw word with its first letter in upper case: "Succeeded".
QString runStatusWord(TaskRun::Status status);

// Makes `changed` follow the row count of a list model.
template <class Model>
void announceCount(Model* model, void (Model::*changed)())
{
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model, changed);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, changed);
    QObject::connect(model, &QAbstractItemModel::modelReset, model, changed);
}

// Points `held` at `next`, dropping every connection from the one held before to `receiver`; false
// when it is the same one.
bool replaceScheduling(QPointer<SchedulingModel>& held, SchedulingModel* next, QObject* receiver);

// The newest run of each task, taken once whenever the scheduler publishes its runs, so a list row
// looks its task up instead of scanning every run.
class LatestRunIndex {
public:
    // `runs` newest start first, as the scheduling model keeps them.
    void rebuild(const std::vector<TaskRun>& runs);
    std::optional<TaskRun::Status> latest(const Uuid& taskID) const;

private:
    std::unordered_map<Uuid, TaskRun::Status> m_latest;
};

// One row of the task list, as its delegate shows it.
struct TaskRow {
    Uuid id;
    QString name;
    QString status;   // "Queued", "Running", "Active" or "Paused"
    QString schedule; // the schedule in words
    QString nextRun;  // "Next …", empty without a next fire time
    QString lastRun;  // "Last run: Failed" or "No runs yet"
    bool enabled = false;
    bool selected = false;

    friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

// What a task list is built from: the scheduler's published state, the selection and the search.
struct TaskRowSource {
    const std::vector<ScheduledTask>& tasks;
    const TaskDates& nextRunDates;
    const TaskIDs& running;
    const TaskIDs& queued;
    const std::optional<Uuid>& selected;
    TaskFilter filter = TaskFilter::all;
    std::string_view query;
};

// The visible rows: filtered and sorted as the status filter and the name search say.
std::vector<TaskRow> taskRows(const TaskRowSource& source, const LatestRunIndex& runs, const QLocale& locale);

// The scheduled-task list of the scheduling screen over the scheduling model, with its status filter
// and name search. Rebuilt whenever the model publishes a change; the run index only when the runs
// change.
class TaskListModel : public KeyedListModel<TaskRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::SchedulingModel* scheduling READ scheduling WRITE setScheduling NOTIFY schedulingChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // "All", "Active" or "Paused".
    Q_PROPERTY(QString filter READ filterText WRITE setFilterText NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Every task of the model, shown or not.
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        StatusRole,
        ScheduleRole,
        NextRunRole,
        LastRunRole,
        EnabledRole,
        SelectedRole,
        AccessibleNameRole
    };
    Q_ENUM(Role)

    explicit TaskListModel(QObject* parent = nullptr);

    SchedulingModel* scheduling() const { return m_scheduling; }
    void setScheduling(SchedulingModel* scheduling);
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    TaskFilter filter() const { return m_filter; }
    void setFilter(TaskFilter filter);
    QString filterText() const;
    void setFilterText(const QString& text);
    int count() const { return rowCount(); }
    int total() const { return m_total; }

    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void schedulingChanged();
    void queryChanged();
    void filterChanged();
    void countChanged();
    void totalChanged();

protected:
    QVariant roleData(const TaskRow& row, int role) const override;

private:
    void reindexRuns();
    void rebuild();

    QPointer<SchedulingModel> m_scheduling;
    QString m_query;
    TaskFilter m_filter = TaskFilter::all;
    LatestRunIndex m_runs;
    int m_total = 0;
};

} // namespace qm::ui
