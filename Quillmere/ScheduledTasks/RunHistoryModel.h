#pragma once

#include "Quillmere/Design/KeyedListModel.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/TaskRun.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

// One card of a task's run history, as its delegate shows it.
struct RunCard {
    Uuid id;
    QString status;    // "Succeeded"; a running run reads "Queued" while the task has a run waiting
    QString icon;      // "clock", "progress", "checkmark.circle", "exclamationmark.circle", "arrow.right.circle"
    QString startedAt; // abbreviated date and short time
    QString preview;   // empty when absent or empty
    QString error;     // empty when absent
    bool hasError = false;
    QString chatID;    // empty without a saved chat
    bool failed = false;

    friend bool operator==(const RunCard&, const RunCard&) = default;
};

// The cards of `runs`, latest start first (equal starts in the given order).
std::vector<RunCard> runCards(std::vector<TaskRun> runs, bool queued, const QLocale& locale);

// The run history of the task on display in the scheduling screen's detail pane.
class RunHistoryModel : public KeyedListModel<RunCard> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::SchedulingModel* scheduling READ scheduling WRITE setScheduling NOTIFY schedulingChanged)
    // Upper-case identifier text; empty shows nothing.
    Q_PROPERTY(QString taskID READ taskID WRITE setTaskID NOTIFY taskIDChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StatusRole,
        IconRole,
        StartedAtRole,
        PreviewRole,
        ErrorRole,
        HasErrorRole,
        ChatIDRole,
        FailedRole
    };
    Q_ENUM(Role)

    explicit RunHistoryModel(QObject* parent = nullptr);

    SchedulingModel* scheduling() const { return m_scheduling; }
    void setScheduling(SchedulingModel* scheduling);
    QString taskID() const { return m_taskID; }
    void setTaskID(const QString& taskID);
    int count() const { return rowCount(); }

    // The card's "Open chat": hands the chat to the scheduling model's callback.
    Q_INVOKABLE void openChat(const QString& chatID) const;

    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void schedulingChanged();
    void taskIDChanged();
    void countChanged();

protected:
    QVariant roleData(const RunCard& row, int role) const override;

private:
    void rebuild();

    QPointer<SchedulingModel> m_scheduling;
    QString m_taskID;
};

} // namespace qm::ui
