/*
 * Turns a scheduled task into editable fields and back. The constructor splits a task's cron
 * expression into a cadence and its numbers, cron() builds an expression from them again, and both
 * nextOccurrences() and validated() go through cron(), so the preview and the saved task follow
 * the same schedule. Nothing is checked while the fields are edited; validated() makes the checks
 * and returns a new task, leaving the draft as it was.
 */
#include "QuillmereKit/Scheduling/TaskDraft.h"

#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Scheduling/SchedulePreset.h"
#include "QuillmereKit/Scheduling/SystemTimeZone.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <algorithm>

namespace qm {

std::string_view rawValue(TaskDraft::Cadence cadence)
{
    switch (cadence) {
    case TaskDraft::Cadence::hourly:
        return "Hourly";
    case TaskDraft::Cadence::daily:
        return "Daily";
    case TaskDraft::Cadence::weekdays:
        return "Weekdays";
    case TaskDraft::Cadence::weekly:
        return "Weekly";
    case TaskDraft::Cadence::custom:
        return "Custom cron";
    }
    return "Daily";
}

// Searches through rawValue(), so the labels are spelled in one place; the match is exact,
// including case.
std::optional<TaskDraft::Cadence> taskCadence(std::string_view text)
{
    for (TaskDraft::Cadence cadence : TaskDraft::allCadences) {
        if (rawValue(cadence) == text)
            return cadence;
    }
    return std::nullopt;
}

TaskDraft::TaskDraft(const std::optional<ScheduledTask>& task, const std::string& defaultModel, Instant now)
{
    // The fields not set here keep the defaults of their member initialisers.
    if (!task) {
        id = Uuid::random();
        model = defaultModel;
        createdAt = now;
        return;
    }
    id = task->id;
    name = task->name;
    prompt = task->prompt;
    agentID = task->agentID;
    usesAgent = task->agentID.has_value();
    model = task->model.value_or(defaultModel);
    projectID = task->projectID;
    enabled = task->enabled;
    notify = task->notify;
    createdAt = task->createdAt;
    // Filled for presets too, so switching to the custom cadence starts from the task's present
    // schedule.
    customCron = task->cron.expression();

    // Only the numbers the recognised kind uses are copied. An hourly task at minute 15 sets
    // minute to 15 and leaves hour at 9, which is what the editor holds if the user then picks
    // daily.
    const SchedulePreset preset = SchedulePreset::recognise(task->cron);
    switch (preset.kind) {
    case SchedulePreset::Kind::hourly:
        cadence = Cadence::hourly;
        minute = preset.minute;
        break;
    case SchedulePreset::Kind::daily:
        cadence = Cadence::daily;
        hour = preset.hour;
        minute = preset.minute;
        break;
    case SchedulePreset::Kind::weekdays:
        cadence = Cadence::weekdays;
        hour = preset.hour;
        minute = preset.minute;
        break;
    case SchedulePreset::Kind::weekly:
        cadence = Cadence::weekly;
        weekday = preset.day;
        hour = preset.hour;
        minute = preset.minute;
        break;
    case SchedulePreset::Kind::custom:
        cadence = Cadence::custom;
        break;
    }
}

Result<CronExpression> TaskDraft::cron() const
{
    switch (cadence) {
    case Cadence::hourly:
        return SchedulePreset::hourly(minute).cronExpression();
    case Cadence::daily:
        return SchedulePreset::daily(hour, minute).cronExpression();
    case Cadence::weekdays:
        return SchedulePreset::weekdays(hour, minute).cronExpression();
    case Cadence::weekly:
        return SchedulePreset::weekly(weekday, hour, minute).cronExpression();
    case Cadence::custom:
        break;
    }
    // Custom text ends in the same cronExpression() call as the presets, so errors of either sort
    // reach the caller in one form.
    return SchedulePreset::customExpression(customCron).cronExpression();
}

Result<std::vector<Instant>> TaskDraft::nextOccurrences(Instant after, const date::time_zone& zone) const
{
    QM_TRY(const CronExpression expression, cron());
    std::vector<Instant> dates;
    // Each fire found is the starting point for the next search. For a daily 9:00 schedule asked
    // on Monday at 10:00, the result is Tuesday, Wednesday and Thursday at 9:00. If one search
    // fails, the error is returned and no partial list.
    Instant current = after;
    for (int i = 0; i < 3; ++i) {
        QM_TRY(current, expression.nextFire(current, zone));
        dates.push_back(current);
    }
    return dates;
}

Result<ScheduledTask> TaskDraft::validated(const std::vector<CatalogModel>& models, const std::vector<Agent>& agents,
                                           Instant now, const date::time_zone& zone) const
{
    using Field = EditorValidationError::Field;
    // A view into name, copied into a string only when the task is built.
    const std::string_view trimmedName = utf8::trimmed(name);
    if (trimmedName.empty())
        return EditorValidationError(Field::name, "Enter a name.");
    // The byte limit first: counting characters of a huge name would cost more than refusing it.
    if (trimmedName.size() > maxNameBytes || utf8::characterCount(trimmedName) > maxNameCharacters)
        return EditorValidationError(Field::name, "Keep the name under 201 characters.");
    if (utf8::trimmed(prompt).empty())
        return EditorValidationError(Field::prompt, "Enter a prompt.");
    if (prompt.size() > maxPromptBytes)
        return EditorValidationError(Field::prompt, "Keep task prompts within 128 KiB.");

    if (usesAgent) {
        // Without an agentID the test is false for each agent, so an unset choice and a deleted
        // agent end in the same message.
        const auto agent = std::find_if(agents.begin(), agents.end(),
                                        [&](const Agent& each) { return agentID && each.id == *agentID; });
        if (agent == agents.end())
            return EditorValidationError(Field::agent, "Choose an agent.");
        // The agent's own model counts here; the draft's model is not looked at.
        if (!isAvailableModel(models, agent->model))
            return EditorValidationError(Field::agent, "This agent\u2019s model is unavailable.");
    } else if (!isAvailableModel(models, model)) {
        return EditorValidationError(Field::model, "Choose an available model.");
    }

    QM_TRY(CronExpression expression, cron());
    // Only failure matters, so the date is dropped. An expression can parse and still have no
    // fire, such as one for 30 February.
    QM_CHECK(expression.nextFire(now, zone));

    // The unused one of agent and model is stored as absent, even if the draft still holds it. The
    // id and createdAt pass through, so an edited task keeps its identity.
    return ScheduledTask{id,
                         std::string(trimmedName),
                         prompt,
                         usesAgent ? agentID : std::nullopt,
                         usesAgent ? std::nullopt : std::optional<std::string>(model),
                         projectID,
                         std::move(expression),
                         enabled,
                         notify,
                         createdAt};
}

Result<ScheduledTask> TaskDraft::validated(const std::vector<CatalogModel>& models,
                                           const std::vector<Agent>& agents) const
{
    return validated(models, agents, instantNow(), systemTimeZone());
}

} // namespace qm
