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
    // Each value has its own signal, emitted only when the value changed: a keystroke in one field
    // re-evaluates the bindings of that field and of what it changed, not the whole editor.
    // The draft's fields. Identifiers are upper-case text, empty for none.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(bool usesAgent READ usesAgent WRITE setUsesAgent NOTIFY usesAgentChanged)
    Q_PROPERTY(QString agentID READ agentID WRITE setAgentID NOTIFY agentIDChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString projectID READ projectID WRITE setProjectID NOTIFY projectIDChanged)
    // The index of the cadence: Hourly, Daily, Weekdays, Weekly, Custom cron.
    Q_PROPERTY(int cadence READ cadence WRITE setCadence NOTIFY cadenceChanged)
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY hourChanged)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY minuteChanged)
    Q_PROPERTY(int weekday READ weekday WRITE setWeekday NOTIFY weekdayChanged)
    Q_PROPERTY(QString customCron READ customCron WRITE setCustomCron NOTIFY customCronChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool notify READ notify WRITE setNotify NOTIFY notifyChanged)
    // The validation: each field's message and what it allows.
    Q_PROPERTY(QString nameError READ nameError NOTIFY nameErrorChanged)
    Q_PROPERTY(QString promptError READ promptError NOTIFY promptErrorChanged)
    Q_PROPERTY(QString agentError READ agentError NOTIFY agentErrorChanged)
    Q_PROPERTY(QString modelError READ modelError NOTIFY modelErrorChanged)
    Q_PROPERTY(QString scheduleError READ scheduleError NOTIFY scheduleErrorChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool runEnabled READ runEnabled NOTIFY runEnabledChanged)
    // What the page shows.
    Q_PROPERTY(bool isExisting READ isExisting NOTIFY isExistingChanged)
    Q_PROPERTY(QString title READ title NOTIFY isExistingChanged)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY isExistingChanged)
    Q_PROPERTY(QString runTitle READ runTitle NOTIFY runTitleChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool zeroRetentionEnabled READ zeroRetentionEnabled CONSTANT)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
    // Why "Open Notification Settings" opened nothing; empty until it fails.
    Q_PROPERTY(QString notificationSettingsError READ notificationSettingsError NOTIFY notificationSettingsErrorChanged)
    Q_PROPERTY(QString catalogError READ catalogError NOTIFY catalogErrorChanged)
    // Menus, each entry { value, title, enabled }; built again only when what they list changed.
    Q_PROPERTY(QVariantList agentOptions READ agentOptions NOTIFY agentOptionsChanged)
    Q_PROPERTY(QVariantList projectOptions READ projectOptions NOTIFY projectOptionsChanged)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY modelOptionsChanged)
    Q_PROPERTY(QVariantList cadenceOptions READ cadenceOptions CONSTANT)
    Q_PROPERTY(QVariantList weekdayOptions READ weekdayOptions CONSTANT)
    // The system's time zone, read afresh on each change.
    Q_PROPERTY(QString timeZone READ timeZone NOTIFY timeZoneChanged)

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

    bool isExisting() const { return m_shown.isExisting; }
    QString title() const;
    QString saveTitle() const;
    bool canSave() const { return m_shown.canSave; }
    bool saving() const { return m_saving; }
    QString errorText() const { return m_shown.error; }
    QString nameError() const { return m_shown.nameError; }
    QString promptError() const { return m_shown.promptError; }
    QString agentError() const { return m_shown.agentError; }
    // The Model field shows it only while the catalog has no failure of its own (EditorModelPicker).
    QString modelError() const { return m_shown.modelError; }
    QString scheduleError() const { return m_shown.scheduleError; }
    QString runTitle() const { return m_shown.runTitle; }
    bool runEnabled() const { return m_shown.runEnabled; }
    bool zeroRetentionEnabled() const { return m_zeroRetention; }
    bool notificationsDenied() const { return m_shown.notificationsDenied; }
    QString notificationSettingsError() const { return m_notificationSettingsError; }
    QString catalogError() const { return m_shown.catalogError; }
    QVariantList agentOptions() const { return m_agentOptions; }
    QVariantList projectOptions() const { return m_projectOptions; }
    QVariantList modelOptions() const { return m_modelOptions; }
    QVariantList cadenceOptions() const;
    QVariantList weekdayOptions() const;
    QString timeZone() const { return m_shown.timeZone; }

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
    void nameChanged();
    void promptChanged();
    void usesAgentChanged();
    void agentIDChanged();
    void modelChanged();
    void projectIDChanged();
    void cadenceChanged();
    void hourChanged();
    void minuteChanged();
    void weekdayChanged();
    void customCronChanged();
    void enabledChanged();
    void notifyChanged();
    void nameErrorChanged();
    void promptErrorChanged();
    void agentErrorChanged();
    void modelErrorChanged();
    void scheduleErrorChanged();
    void canSaveChanged();
    void runEnabledChanged();
    void isExistingChanged();
    void runTitleChanged();
    void savingChanged();
    void errorChanged();
    void notificationsDeniedChanged();
    void notificationSettingsErrorChanged();
    void catalogErrorChanged();
    void agentOptionsChanged();
    void projectOptionsChanged();
    void modelOptionsChanged();
    void timeZoneChanged();

private:
    // The values derived from the draft, the model and the catalog, as last published.
    struct Shown {
        QString nameError;
        QString promptError;
        QString agentError;
        QString modelError;
        QString scheduleError;
        bool canSave = false;
        bool runEnabled = false;
        bool isExisting = false;
        QString runTitle;
        QString error;
        bool notificationsDenied = false;
        QString catalogError;
        QString timeZone;
    };

    // The menus to build again in update().
    enum Menu : unsigned { noMenu = 0, agentMenu = 1, projectMenu = 2, modelMenu = 4 };

    Shown shownNow() const;
    // Validates the draft (which was `before`), works out every derived value and the given menus
    // again, then signals each value that changed.
    void update(const TaskDraft& before, unsigned menus);
    QVariantList buildAgentOptions() const;
    bool existing() const;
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
    Shown m_shown;
    QVariantList m_agentOptions;
    QVariantList m_projectOptions;
    QVariantList m_modelOptions;
    // The unsaved-changes question is open: a second request to leave waits for its answer.
    bool m_asking = false;
};

} // namespace qm::ui
