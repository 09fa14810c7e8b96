#pragma once

#include "EditorNavigation.h"

#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace qm {
class CatalogStore;
}

namespace qm::ui {

// The task editor: a private copy of the task draft it was opened with, its validation, which field
// shows which message, and saving (optionally running the task after) through the scheduling model.
// Leaving with unsaved changes asks "Save your changes?" first; leaving while a save runs does
// nothing. Main thread only.
class TaskEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The editor pane opens the task editor on a draft.")
    // The draft's fields. Identifiers are upper-case text, empty for none.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(bool usesAgent READ usesAgent WRITE setUsesAgent NOTIFY changed)
    Q_PROPERTY(QString agentID READ agentID WRITE setAgentID NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString projectID READ projectID WRITE setProjectID NOTIFY changed)
    // The index of the cadence: Hourly, Daily, Weekdays, Weekly, Custom cron.
    Q_PROPERTY(int cadence READ cadence WRITE setCadence NOTIFY changed)
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY changed)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY changed)
    Q_PROPERTY(int weekday READ weekday WRITE setWeekday NOTIFY changed)
    Q_PROPERTY(QString customCron READ customCron WRITE setCustomCron NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool notify READ notify WRITE setNotify NOTIFY changed)
    // What the page shows.
    Q_PROPERTY(bool isExisting READ isExisting NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString promptError READ promptError NOTIFY changed)
    Q_PROPERTY(QString agentError READ agentError NOTIFY changed)
    Q_PROPERTY(QString modelError READ modelError NOTIFY changed)
    Q_PROPERTY(QString scheduleError READ scheduleError NOTIFY changed)
    Q_PROPERTY(QString runTitle READ runTitle NOTIFY changed)
    Q_PROPERTY(bool runEnabled READ runEnabled NOTIFY changed)
    Q_PROPERTY(bool zeroRetentionEnabled READ zeroRetentionEnabled CONSTANT)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY changed)
    // Why "Open Notification Settings" opened nothing; empty until it fails.
    Q_PROPERTY(QString notificationSettingsError READ notificationSettingsError NOTIFY changed)
    Q_PROPERTY(QString catalogError READ catalogError NOTIFY changed)
    // Menus, each entry { value, title, enabled }.
    Q_PROPERTY(QVariantList agentOptions READ agentOptions NOTIFY changed)
    Q_PROPERTY(QVariantList projectOptions READ projectOptions NOTIFY changed)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY changed)
    Q_PROPERTY(QVariantList cadenceOptions READ cadenceOptions CONSTANT)
    Q_PROPERTY(QVariantList weekdayOptions READ weekdayOptions CONSTANT)
    // The system's time zone, read afresh on each change.
    Q_PROPERTY(QString timeZone READ timeZone NOTIFY changed)

public:
    using CoroutineLifetime = EndsWithObject;
    using Close = std::function<void()>;

    static constexpr const char* zeroRetentionNote = "Tasks cannot run while Zero Data Retention is on.";

    TaskEditorController(SchedulingModel& scheduling, CatalogStore& catalog, bool zeroRetentionEnabled,
                         TaskDraft initial, Close close, AskEditorPrompt ask, QObject* parent = nullptr);

    const TaskDraft& initial() const { return m_initial; }
    const TaskDraft& draft() const { return m_draft; }
    // Edits the draft as a bound control does.
    void edit(const std::function<void(TaskDraft&)>& change);

    // The first failing rule of the draft, or none.
    const std::optional<EditorValidationError>& validation() const { return m_validation; }
    // The message the field shows: none for an untouched new draft, else the validation's when it
    // belongs to that field.
    std::optional<std::string> fieldError(EditorValidationError::Field field) const;
    const std::optional<std::string>& error() const { return m_error; }

    QString name() const { return QString::fromStdString(m_draft.name); }
    void setName(const QString& value);
    QString prompt() const { return QString::fromStdString(m_draft.prompt); }
    void setPrompt(const QString& value);
    bool usesAgent() const { return m_draft.usesAgent; }
    void setUsesAgent(bool value);
    QString agentID() const;
    void setAgentID(const QString& value);
    QString model() const { return QString::fromStdString(m_draft.model); }
    void setModel(const QString& value);
    QString projectID() const;
    void setProjectID(const QString& value);
    int cadence() const;
    void setCadence(int index);
    int hour() const { return int(m_draft.hour); }
    void setHour(int value);
    int minute() const { return int(m_draft.minute); }
    void setMinute(int value);
    int weekday() const { return int(m_draft.weekday); }
    void setWeekday(int value);
    QString customCron() const { return QString::fromStdString(m_draft.customCron); }
    void setCustomCron(const QString& value);
    bool enabled() const { return m_draft.enabled; }
    void setEnabled(bool value);
    bool notify() const { return m_draft.notify; }
    void setNotify(bool value);

    bool isExisting() const;
    QString title() const;
    QString saveTitle() const;
    bool canSave() const;
    bool saving() const { return m_saving; }
    QString errorText() const;
    QString nameError() const { return fieldText(EditorValidationError::Field::name); }
    QString promptError() const { return fieldText(EditorValidationError::Field::prompt); }
    QString agentError() const { return fieldText(EditorValidationError::Field::agent); }
    // The Model field shows it only while the catalog has no failure of its own (EditorModelPicker).
    QString modelError() const { return fieldText(EditorValidationError::Field::model); }
    QString scheduleError() const { return fieldText(EditorValidationError::Field::schedule); }
    QString runTitle() const;
    bool runEnabled() const;
    bool zeroRetentionEnabled() const { return m_zeroRetention; }
    bool notificationsDenied() const;
    QString notificationSettingsError() const { return m_notificationSettingsError; }
    QString catalogError() const;
    QVariantList agentOptions() const;
    QVariantList projectOptions() const;
    QVariantList modelOptions() const;
    QVariantList cadenceOptions() const;
    QVariantList weekdayOptions() const;
    QString timeZone() const;

    // The save button, the save shortcut and the Save answer: saves without running. Returns once
    // done; the page closes on success.
    QCoro::Task<void> save(bool run);
    // Back, "Cancel", Escape and the window's close: asks first when there are unsaved changes.
    QCoro::Task<void> navigateAway();

    Q_INVOKABLE void requestSave() { save(false); }
    Q_INVOKABLE void requestSaveAndRun() { save(true); }
    Q_INVOKABLE void requestNavigateAway() { navigateAway(); }
    Q_INVOKABLE void openNotificationSettings();
    Q_INVOKABLE void retryCatalog();
    // The window came back to the front: notification permission may have changed meanwhile.
    Q_INVOKABLE void refreshNotificationPermission();

Q_SIGNALS:
    void changed();

private:
    void revalidate();
    QString fieldText(EditorValidationError::Field field) const;
    void setSaving(bool saving);
    void closeEditor();
    QCoro::Task<void> requestNotificationsTask();

    QPointer<SchedulingModel> m_scheduling;
    QPointer<CatalogStore> m_catalog;
    const bool m_zeroRetention;
    const TaskDraft m_initial;
    TaskDraft m_draft;
    Close m_close;
    AskEditorPrompt m_ask;
    std::optional<EditorValidationError> m_validation;
    std::optional<std::string> m_error;
    bool m_saving = false;
    QString m_notificationSettingsError;
    // The unsaved-changes question is open: a second request to leave waits for its answer.
    bool m_asking = false;
};

} // namespace qm::ui
