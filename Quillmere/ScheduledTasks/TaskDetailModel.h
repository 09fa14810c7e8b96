#pragma once

#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The scheduling screen's detail pane: the selected task in words and its four actions. The task is
// the scheduling model's selection, looked up among all tasks (a filter or a search that hides its
// row leaves it here); an identifier that matches no task is no selection.
class TaskDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::SchedulingModel* scheduling READ scheduling WRITE setScheduling NOTIFY changed)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString taskID READ taskID NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString schedule READ schedule NOTIFY changed)
    Q_PROPERTY(QString timeZone READ timeZone NOTIFY changed)
    // "Next run …", or empty without a next fire time.
    Q_PROPERTY(QString nextRun READ nextRun NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    // "Model: …" or "Agent: …".
    Q_PROPERTY(QString runner READ runner NOTIFY changed)
    Q_PROPERTY(QString notifications READ notifications NOTIFY changed)
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(bool runNowEnabled READ runNowEnabled NOTIFY changed)
    Q_PROPERTY(QString pauseTitle READ pauseTitle NOTIFY changed)
    Q_PROPERTY(bool queued READ queued NOTIFY changed)
public:
    using CoroutineLifetime = EndsWithObject;

    explicit TaskDetailModel(QObject* parent = nullptr);

    SchedulingModel* scheduling() const { return m_scheduling; }
    void setScheduling(SchedulingModel* scheduling);
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);

    // The shown task, or none.
    std::optional<ScheduledTask> task() const;
    bool hasSelection() const { return task().has_value(); }
    QString taskID() const;
    QString name() const;
    QString status() const;
    QString schedule() const;
    QString timeZone() const;
    QString nextRun() const;
    QString prompt() const;
    QString runner() const;
    QString notifications() const;
    bool actionsEnabled() const;
    bool runNowEnabled() const;
    QString pauseTitle() const;
    bool queued() const;

    // A row press and the back button.
    Q_INVOKABLE void select(const QString& taskID);
    Q_INVOKABLE void clearSelection();
    // "Run now": a failure goes to the scheduling model's error banner.
    Q_INVOKABLE void runNow();
    // "Pause" or "Resume".
    Q_INVOKABLE void toggleEnabled();
    // The confirmed "Delete task" of the task with that identifier (the one on display when the
    // question was asked).
    Q_INVOKABLE void remove(const QString& taskID);
    // "Retry" in the error banner.
    Q_INVOKABLE void reload();

    QCoro::Task<void> runNowTask(ScheduledTask task);

Q_SIGNALS:
    void changed();

private:
    QPointer<SchedulingModel> m_scheduling;
    QPointer<CatalogStore> m_catalog;
};

} // namespace qm::ui
