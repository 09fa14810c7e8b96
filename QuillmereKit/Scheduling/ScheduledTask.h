#pragma once

#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// A prompt that runs on a cron schedule with an agent or a model, optionally inside a project.
struct ScheduledTask {
    Uuid id;
    std::string name;
    std::string prompt;
    std::optional<Uuid> agentID;
    std::optional<std::string> model;
    std::optional<Uuid> projectID;
    CronExpression cron;
    bool enabled = false;
    bool notify = false;
    Instant createdAt;

    // Required: "id", "name", "prompt", "cron" (parsed again; its CronError is passed on), "enabled",
    // "notify", "createdAt" (seconds since 2001). Optional: "agentID", "model", "projectID"; absent
    // values leave their key out and null reads as absent. No defaults; other keys are ignored.
    Json toJson() const;
    static Result<ScheduledTask> fromJson(const Json& value);

    friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

} // namespace qm
