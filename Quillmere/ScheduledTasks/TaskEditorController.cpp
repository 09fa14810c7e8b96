/*
 * Keeps the state behind a form that edits one scheduled task: the draft, the draft it started
 * from, and the messages, flags and menus derived from them. Setters go through edit(), which
 * swaps in a changed draft and hands the previous one to update(); signals from the scheduling
 * model and the catalog reach update() directly. update() validates, works out the derived values
 * and signals each difference. save() and navigateAway() are coroutines, held apart by m_saving
 * and m_asking, that call the close handler when the page should go away. Both the model and the
 * catalog may disappear first, so they are tested before use.
 */
#include "TaskEditorController.h"

#include "Quillmere/EditorKit/EditorModelOptions.h"

#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <QLocale>
#include <QTimeZone>
#include <QVariantMap>

#include <utility>

namespace qm::ui {

namespace {

QString idText(const std::optional<Uuid>& id)
{
    return id ? QString::fromStdString(id->toString()) : QString();
}

// Text that Uuid::parse does not accept gives no identifier, so setting such text clears the
// draft's agent or project.
std::optional<Uuid> idFrom(const QString& text)
{
    return Uuid::parse(text.toStdString());
}

// Named empty lists rather than temporaries: the conditional expressions below bind references to
// them when the model or the catalog is gone, and those references must outlive the expression.
const std::vector<CatalogModel> noModels;
const std::vector<Agent> noAgents;
const std::vector<Project> noProjects;

} // namespace

// m_initial is declared before m_draft and so is initialised first: it copies the argument before
// m_draft moves from it. Swapping the two declarations would leave m_initial with a moved-from
// draft.
TaskEditorController::TaskEditorController(SchedulingModel& scheduling, CatalogStore& catalog,
                                           bool zeroRetentionEnabled, TaskDraft initial, Close close,
                                           AskEditorPrompt ask, QObject* parent)
    : QObject(parent), m_scheduling(&scheduling), m_catalog(&catalog), m_zeroRetention(zeroRetentionEnabled),
      m_initial(initial), m_draft(std::move(initial)), m_close(std::move(close)), m_ask(std::move(ask))
{
    // Validation and every derived value follow the model's agents, tasks and flags and the catalog;
    // a menu follows only what it lists.
    for (auto signal : {&SchedulingModel::tasksChanged, &SchedulingModel::isMutatingChanged,
                        &SchedulingModel::runningTaskIDsChanged, &SchedulingModel::queuedTaskIDsChanged,
                        &SchedulingModel::notificationsDeniedChanged})
        connect(&scheduling, signal, this, [this] { update(m_draft, noMenu); });
    // Here and in the other handlers the draft is passed as its own predecessor, so no field of
    // the draft counts as changed and only derived values and menus can be signalled.
    connect(&scheduling, &SchedulingModel::agentsChanged, this, [this] { update(m_draft, agentMenu); });
    connect(&scheduling, &SchedulingModel::projectsChanged, this, [this] { update(m_draft, projectMenu); });
    connect(&catalog, &CatalogStore::modelsChanged, this, [this] { update(m_draft, modelMenu); });
    connect(&catalog, &CatalogStore::errorMessageChanged, this, [this] { update(m_draft, noMenu); });
    // Fills m_shown and all three menus before the constructor returns, so the getters, which only
    // read stored values, have something to give from the first call.
    update(m_draft, agentMenu | projectMenu | modelMenu);
}

// Computes without storing, which lets update() compare the result with the previous one. The
// field messages come from m_validation, so that must be up to date before this is called.
TaskEditorController::Shown TaskEditorController::shownNow() const
{
    Shown shown;
    shown.nameError = fieldText(EditorValidationError::Field::name);
    shown.promptError = fieldText(EditorValidationError::Field::prompt);
    shown.agentError = fieldText(EditorValidationError::Field::agent);
    shown.modelError = fieldText(EditorValidationError::Field::model);
    shown.scheduleError = fieldText(EditorValidationError::Field::schedule);
    // Independent of the messages: an untouched new draft that fails a rule shows no text, yet
    // still cannot be saved.
    shown.canSave = !m_validation && m_scheduling && !m_scheduling->isMutating();
    // Stricter than canSave: a task already running or queued is not started a second time, and
    // nothing runs during a save or under zero retention.
    shown.runEnabled = shown.canSave && !m_zeroRetention && !m_saving
        && !m_scheduling->runningTaskIDs().contains(m_draft.id) && !m_scheduling->queuedTaskIDs().contains(m_draft.id);
    shown.isExisting = existing();
    // Compared by value, not by whether anything was ever typed: changing a name and then typing
    // the old one back returns the title to "Run now".
    shown.runTitle = m_draft == m_initial ? QStringLiteral("Run now") : QStringLiteral("Save and run now");
    shown.error = QString::fromStdString(m_error.value_or(std::string()));
    shown.notificationsDenied = m_scheduling && m_scheduling->notificationsDenied();
    shown.catalogError = m_catalog ? m_catalog->errorMessageText() : QString();
    // No signal is connected for the time zone, so a change of it is noticed at the next update,
    // whatever caused that.
    shown.timeZone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return shown;
}

// `before` may be m_draft itself. The order matters: validation first, since shownNow() reads it,
// then the derived values and menus, and the signals last.
void TaskEditorController::update(const TaskDraft& before, unsigned menus)
{
    const auto& models = m_catalog ? m_catalog->models() : noModels;
    const auto& agents = m_scheduling ? m_scheduling->agents() : noAgents;
    const auto task = m_draft.validated(models, agents);
    // An error of another type names no field, so it is filed under the schedule field; without
    // that it would block saving with no message beside any field.
    if (task.ok())
        m_validation.reset();
    else if (const auto* refusal = task.error().as<EditorValidationError>())
        m_validation = *refusal;
    else
        m_validation = EditorValidationError(EditorValidationError::Field::schedule, task.error().description());

    // shownNow() runs before the exchange stores its result, so `was` receives the values
    // published last time.
    const Shown was = std::exchange(m_shown, shownNow());
    // Tells whether the contents really differ, so a menu rebuilt to the same entries keeps its
    // list and sends no signal.
    const auto replace = [](QVariantList& list, QVariantList fresh) {
        if (fresh == list)
            return false;
        list = std::move(fresh);
        return true;
    };
    // The mask is tested first, so a menu that was not asked for is not even built. With menus =
    // 5, the agent menu (1) and the model menu (4) are built and the project menu (2) is skipped.
    const bool agentMenuChanged = (menus & agentMenu) && replace(m_agentOptions, buildAgentOptions());
    const bool projectMenuChanged =
        (menus & projectMenu)
        && replace(m_projectOptions, editorProjectOptions(m_scheduling ? m_scheduling->projects() : noProjects));
    const bool modelMenuChanged = (menus & modelMenu) && replace(m_modelOptions, editorModelOptions(models, m_draft.model));

    // Signalled once every value is in place, so a handler reads no value not yet worked out.
    const TaskDraft& now = m_draft;
    // `now` and m_shown are read live, not copied: if a handler edits the draft again, the
    // remaining comparisons already see the newer values.
    const auto signalIf = [this](bool changed, void (TaskEditorController::*signal)()) {
        if (changed)
            Q_EMIT (this->*signal)();
    };
    signalIf(before.name != now.name, &TaskEditorController::nameChanged);
    signalIf(before.prompt != now.prompt, &TaskEditorController::promptChanged);
    signalIf(before.usesAgent != now.usesAgent, &TaskEditorController::usesAgentChanged);
    signalIf(before.agentID != now.agentID, &TaskEditorController::agentIDChanged);
    signalIf(before.model != now.model, &TaskEditorController::modelChanged);
    signalIf(before.projectID != now.projectID, &TaskEditorController::projectIDChanged);
    signalIf(before.cadence != now.cadence, &TaskEditorController::cadenceChanged);
    signalIf(before.hour != now.hour, &TaskEditorController::hourChanged);
    signalIf(before.minute != now.minute, &TaskEditorController::minuteChanged);
    signalIf(before.weekday != now.weekday, &TaskEditorController::weekdayChanged);
    signalIf(before.customCron != now.customCron, &TaskEditorController::customCronChanged);
    signalIf(before.enabled != now.enabled, &TaskEditorController::enabledChanged);
    signalIf(before.notify != now.notify, &TaskEditorController::notifyChanged);
    signalIf(was.nameError != m_shown.nameError, &TaskEditorController::nameErrorChanged);
    signalIf(was.promptError != m_shown.promptError, &TaskEditorController::promptErrorChanged);
    signalIf(was.agentError != m_shown.agentError, &TaskEditorController::agentErrorChanged);
    signalIf(was.modelError != m_shown.modelError, &TaskEditorController::modelErrorChanged);
    signalIf(was.scheduleError != m_shown.scheduleError, &TaskEditorController::scheduleErrorChanged);
    signalIf(was.canSave != m_shown.canSave, &TaskEditorController::canSaveChanged);
    signalIf(was.runEnabled != m_shown.runEnabled, &TaskEditorController::runEnabledChanged);
    signalIf(was.isExisting != m_shown.isExisting, &TaskEditorController::isExistingChanged);
    signalIf(was.runTitle != m_shown.runTitle, &TaskEditorController::runTitleChanged);
    signalIf(was.error != m_shown.error, &TaskEditorController::errorChanged);
    signalIf(was.notificationsDenied != m_shown.notificationsDenied, &TaskEditorController::notificationsDeniedChanged);
    signalIf(was.catalogError != m_shown.catalogError, &TaskEditorController::catalogErrorChanged);
    signalIf(was.timeZone != m_shown.timeZone, &TaskEditorController::timeZoneChanged);
    signalIf(agentMenuChanged, &TaskEditorController::agentOptionsChanged);
    signalIf(projectMenuChanged, &TaskEditorController::projectOptionsChanged);
    signalIf(modelMenuChanged, &TaskEditorController::modelOptionsChanged);
}

// The change is made on a copy, so the old draft is still there to compare with. A change that
// alters nothing stops here, without validation or signals, which also ends the loop of a control
// writing back the value it was just given.
void TaskEditorController::edit(const std::function<void(TaskDraft&)>& change)
{
    TaskDraft next = m_draft;
    change(next);
    if (next == m_draft)
        return;
    const TaskDraft before = std::exchange(m_draft, std::move(next));
    // The agent menu lists a missing chosen agent, the model menu a missing chosen model.
    update(before, (before.agentID != m_draft.agentID ? agentMenu : noMenu)
                       | (before.model != m_draft.model ? modelMenu : noMenu));
}

std::optional<std::string> TaskEditorController::fieldError(EditorValidationError::Field field) const
{
    // A task that the model already lists is not covered by this exception: opened unchanged, it
    // shows its failing rule at once.
    if (m_draft == m_initial && !existing())
        return std::nullopt;
    // Only one failing rule is kept, so at most one field has a message at a time; correcting it
    // may bring up the next one elsewhere.
    if (m_validation && m_validation->field == field)
        return m_validation->message;
    return std::nullopt;
}

QString TaskEditorController::fieldText(EditorValidationError::Field field) const
{
    return QString::fromStdString(fieldError(field).value_or(std::string()));
}

void TaskEditorController::setName(const QString& value)
{
    edit([&](TaskDraft& d) { d.name = value.toStdString(); });
}
void TaskEditorController::setPrompt(const QString& value)
{
    edit([&](TaskDraft& d) { d.prompt = value.toStdString(); });
}
void TaskEditorController::setUsesAgent(bool value)
{
    edit([&](TaskDraft& d) { d.usesAgent = value; });
}
QString TaskEditorController::agentID() const { return idText(m_draft.agentID); }
void TaskEditorController::setAgentID(const QString& value)
{
    edit([&](TaskDraft& d) { d.agentID = idFrom(value); });
}
void TaskEditorController::setModel(const QString& value)
{
    edit([&](TaskDraft& d) { d.model = value.toStdString(); });
}
QString TaskEditorController::projectID() const { return idText(m_draft.projectID); }
void TaskEditorController::setProjectID(const QString& value)
{
    edit([&](TaskDraft& d) { d.projectID = idFrom(value); });
}
// The position in allCadences, the same numbering that setCadence() and cadenceOptions() use.
// Reordering that array moves all three together.
int TaskEditorController::cadence() const
{
    const auto& all = TaskDraft::allCadences;
    return int(std::find(all.begin(), all.end(), m_draft.cadence) - all.begin());
}
void TaskEditorController::setCadence(int index)
{
    // An index outside the list, such as the -1 a combo box reports for no selection, leaves the
    // cadence as it was.
    if (index < 0 || std::size_t(index) >= TaskDraft::allCadences.size())
        return;
    edit([&](TaskDraft& d) { d.cadence = TaskDraft::allCadences[std::size_t(index)]; });
}
void TaskEditorController::setHour(int value)
{
    // Out-of-range input is pulled to the nearest limit rather than refused: 24 becomes 23 and -1
    // becomes 0.
    edit([&](TaskDraft& d) { d.hour = std::clamp(value, 0, 23); });
}
void TaskEditorController::setMinute(int value)
{
    edit([&](TaskDraft& d) { d.minute = std::clamp(value, 0, 59); });
}
void TaskEditorController::setWeekday(int value)
{
    // 0 is Sunday and 6 is Saturday, as in weekdayOptions(), so a 7 becomes Saturday, not Sunday.
    edit([&](TaskDraft& d) { d.weekday = std::clamp(value, 0, 6); });
}
void TaskEditorController::setCustomCron(const QString& value)
{
    edit([&](TaskDraft& d) { d.customCron = value.toStdString(); });
}
void TaskEditorController::setEnabled(bool value)
{
    edit([&](TaskDraft& d) { d.enabled = value; });
}
void TaskEditorController::setNotify(bool value)
{
    // Must be read before edit(), which overwrites m_draft.notify; afterwards the test could never
    // be true.
    const bool turnedOn = value && !m_draft.notify;
    edit([&](TaskDraft& d) { d.notify = value; });
    // Turning announcements on asks for permission each time; turning them off asks nothing.
    if (turnedOn)
        requestNotificationsTask();
}

// setNotify() drops the returned task: a QCoro task starts at once and needs no one to await it.
QCoro::Task<void> TaskEditorController::requestNotificationsTask()
{
    QPointer<SchedulingModel> scheduling = m_scheduling;
    if (scheduling)
        co_await scheduling->requestNotifications();
}

// Looked up by identifier on each call, so a new draft turns into an existing task as soon as the
// model lists it, without reopening the editor.
bool TaskEditorController::existing() const
{
    if (!m_scheduling)
        return false;
    const auto& tasks = m_scheduling->tasks();
    return std::any_of(tasks.begin(), tasks.end(), [&](const ScheduledTask& task) { return task.id == m_draft.id; });
}

// Reads the published flag instead of calling existing(), so the text changes exactly when
// isExistingChanged, its notify signal, is sent. saveTitle() does the same.
QString TaskEditorController::title() const
{
    return isExisting() ? QStringLiteral("Edit task") : QStringLiteral("New task");
}

QString TaskEditorController::saveTitle() const
{
    return isExisting() ? QStringLiteral("Save") : QStringLiteral("Create");
}

QVariantList TaskEditorController::buildAgentOptions() const
{
    QVariantList options{editorOption(QString(), QStringLiteral("Choose an agent"), true)};
    const auto& agents = m_scheduling ? m_scheduling->agents() : noAgents;
    // A chosen agent that is no longer listed gets an entry of its own, disabled, so the menu can
    // still show the current value but not offer it as a new choice.
    const bool missing = m_draft.agentID
        && std::none_of(agents.begin(), agents.end(), [&](const Agent& a) { return a.id == *m_draft.agentID; });
    if (missing)
        options.append(editorOption(idText(m_draft.agentID), QStringLiteral("Missing agent"), false));
    for (const Agent& agent : agents)
        options.append(editorOption(idText(agent.id), QString::fromStdString(agent.name), true));
    return options;
}

QVariantList TaskEditorController::cadenceOptions() const
{
    QVariantList options;
    for (std::size_t i = 0; i < TaskDraft::allCadences.size(); ++i) {
        const std::string_view title = rawValue(TaskDraft::allCadences[i]);
        options.append(editorOption(int(i), QString::fromUtf8(title.data(), qsizetype(title.size()))));
    }
    return options;
}

QVariantList TaskEditorController::weekdayOptions() const
{
    // Cron numbers the days from Sunday, whatever day the locale starts its week with.
    const QLocale locale;
    QVariantList options;
    // QLocale counts Monday as 1 to Sunday as 7, so only Sunday needs translating: 0 asks for day
    // 7, while 3 is Wednesday in both.
    for (int value = 0; value < 7; ++value)
        options.append(editorOption(value, locale.standaloneDayName(value == 0 ? 7 : value)));
    return options;
}

// m_error has no signal of its own; the update() here publishes it. That is why save() sets or
// clears m_error before each call. runEnabled also depends on m_saving and is refreshed by the
// same call.
void TaskEditorController::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    update(m_draft, noMenu);
    Q_EMIT savingChanged();
}

void TaskEditorController::closeEditor()
{
    // Closing may remove this editor: the handler runs from a copy.
    const Close close = m_close;
    if (close)
        close();
}

// Each failure stores its text, ends the saving state and leaves the page open. m_saving is set
// before the first suspension, so a second save requested meanwhile returns at once.
QCoro::Task<void> TaskEditorController::save(bool run)
{
    if (m_validation || m_saving)
        co_return;
    if (run && m_zeroRetention)
        co_return;
    m_error.reset();
    setSaving(true);
    // Validated again because update() keeps only the failure, while saving needs the finished
    // task, built from the agents and models of this moment.
    auto task = m_draft.validated(m_catalog ? m_catalog->models() : noModels,
                                  m_scheduling ? m_scheduling->agents() : noAgents);
    if (!task) {
        m_error = task.error().description();
        setSaving(false);
        co_return;
    }
    // The model can be destroyed while a call on it is awaited. This guarded pointer turns null
    // then, which is why it is tested again after the save.
    QPointer<SchedulingModel> scheduling = m_scheduling;
    if (!scheduling) {
        m_error = SchedulerError{SchedulerError::notStarted}.description();
        setSaving(false);
        co_return;
    }
    const Result<void> saved = co_await scheduling->save(*task);
    if (!saved) {
        m_error = saved.error().description();
        setSaving(false);
        co_return;
    }
    if (scheduling)
        scheduling->setSelectedTaskID(task->id);
    // If the model vanished during the save, the run is skipped and the editor closes as after a
    // plain save.
    if (run && scheduling) {
        const Result<void> ran = co_await scheduling->runNow(task->id);
        if (!ran) {
            // The task stays saved and selected; the page stays open on it.
            m_error = ran.error().description();
            setSaving(false);
            co_return;
        }
    }
    // The close handler may delete this object, so m_saving is touched afterwards only if the
    // guard still holds. Until then m_saving stays true, and a navigateAway() called from within
    // the handler does nothing.
    QPointer<TaskEditorController> self(this);
    closeEditor();
    if (self)
        setSaving(false);
}

// Closes without a question when the draft equals the one it was opened with, even if it was
// edited in between.
QCoro::Task<void> TaskEditorController::navigateAway()
{
    if (m_saving || m_asking)
        co_return;
    if (m_draft == m_initial) {
        closeEditor();
        co_return;
    }
    m_asking = true;
    const EditorNavigationAnswer answer = co_await confirmEditorNavigation(m_ask);
    // Cleared before the answer is acted on, so that after a cancel, or a save that failed, the
    // next request to leave asks again.
    m_asking = false;
    switch (answer) {
    // The draft may be invalid or the save may fail; the editor then stays open, since only save()
    // itself closes it on this path.
    case EditorNavigationAnswer::save:
        co_await save(false);
        break;
    case EditorNavigationAnswer::discard:
        closeEditor();
        break;
    case EditorNavigationAnswer::cancel:
        break;
    }
}

// A missing model counts as a failure too. A later success clears the message, and repeating the
// same failure sends no second signal.
void TaskEditorController::openNotificationSettings()
{
    // Said here, under the button: the screen's error banner lies behind the editor.
    const QString error = m_scheduling && m_scheduling->openNotificationSettings()
        ? QString()
        : QString::fromUtf8(SchedulingModel::openSettingsFailed);
    if (error == m_notificationSettingsError)
        return;
    m_notificationSettingsError = error;
    Q_EMIT notificationSettingsErrorChanged();
}

// Nothing is awaited: whatever the refresh changes comes back through the catalog's signals
// connected in the constructor.
void TaskEditorController::retryCatalog()
{
    if (m_catalog)
        m_catalog->refresh();
}

void TaskEditorController::refreshNotificationPermission()
{
    if (m_scheduling)
        m_scheduling->refreshNotificationPermission();
}

} // namespace qm::ui
