#pragma once

#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Agent.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace qm {

struct CatalogModel;

// The editable state of one scheduled task while its editor is open: the schedule taken apart into
// a cadence with an hour, a minute and a weekday (or custom text). Switching the cadence back and
// forth loses nothing; numbers are checked only when the expression is built.
struct TaskDraft {
    enum class Cadence { hourly, daily, weekdays, weekly, custom };
    static constexpr std::array<Cadence, 5> allCadences = {Cadence::hourly, Cadence::daily, Cadence::weekdays,
                                                           Cadence::weekly, Cadence::custom};
    static constexpr std::size_t maxNameCharacters = 200;
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxPromptBytes = 131'072;

    Uuid id;
    std::string name;
    std::string prompt;
    bool usesAgent = false;
    std::optional<Uuid> agentID;
    std::string model;
    std::optional<Uuid> projectID;
    Cadence cadence = Cadence::daily;
    std::int64_t hour = 9;
    std::int64_t minute = 0;
    std::int64_t weekday = 1; // cron numbering, 1 = Monday
    std::string customCron = "0 9 * * *";
    bool enabled = true;
    bool notify = false;
    Instant createdAt;

    // A new task (random id, daily at 9:00, enabled, created now) when `task` is absent; else a copy
    // of `task` with its schedule recognised as a cadence. A task without a model (it runs an agent)
    // opens with `defaultModel`.
    TaskDraft(const std::optional<ScheduledTask>& task, const std::string& defaultModel, Instant now = instantNow());

    // The expression the cadence fields describe; the parser's CronError, unchanged, otherwise.
    Result<CronExpression> cron() const;
    // The next three fires after `after`, each strictly later than the one before.
    Result<std::vector<Instant>> nextOccurrences(Instant after, const date::time_zone& zone) const;

    // Checks in order (stopping at the first): a name, at most 200 characters and 800 bytes (trimmed);
    // a prompt that is not blank and at most 128 KiB as typed; the agent or model, available in the
    // catalog; the schedule parses (its CronError is passed on) and has an upcoming fire after `now`
    // in `zone`. The task keeps the trimmed name and the prompt as typed, and only the agent or the
    // model, whichever it uses. Changes nothing.
    Result<ScheduledTask> validated(const std::vector<CatalogModel>& models, const std::vector<Agent>& agents,
                                    Instant now, const date::time_zone& zone) const;
    // The same at the current time in the user's current time zone.
    Result<ScheduledTask> validated(const std::vector<CatalogModel>& models, const std::vector<Agent>& agents) const;

    friend bool operator==(const TaskDraft&, const TaskDraft&) = default;
};

// "Hourly", "Daily", "Weekdays", "Weekly", "Custom cron": the schedule picker's labels.
std::string_view rawValue(TaskDraft::Cadence cadence);
std::optional<TaskDraft::Cadence> taskCadence(std::string_view rawValue);

} // namespace qm
