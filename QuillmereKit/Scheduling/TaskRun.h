#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// One execution of a scheduled task, from queued to finished.
struct TaskRun {
    enum class Status { queued, running, succeeded, failed, skipped };

    Uuid id;
    Uuid taskID;
    Instant scheduledFor; // the fire it stands for (the moment of the request for a manual run)
    Instant startedAt;    // creation; replaced by the clock's time when it begins running
    std::optional<Instant> finishedAt;
    Status status = Status::queued;
    std::optional<Uuid> chatID;
    std::optional<std::string> preview; // in memory only: never written, never read
    std::optional<std::string> error;

    // Required: "id", "taskID", "scheduledFor", "startedAt", "status" (one of the five raw values
    // exactly); optional: "finishedAt", "chatID", "error". The preview never reaches JSON.
    Json toJson() const;
    static Result<TaskRun> fromJson(const Json& value);

    friend bool operator==(const TaskRun&, const TaskRun&) = default;
};

// Queued and running runs still hold their task; the other three are final.
bool isPending(TaskRun::Status status);
std::string_view rawValue(TaskRun::Status status);
std::optional<TaskRun::Status> taskRunStatus(std::string_view rawValue);

// What a runner hands back after a successful run: the saved chat and the start of its text.
class TaskRunOutcome {
public:
    static constexpr std::size_t maxPreviewCharacters = 280;

    // Keeps the first 280 user-perceived characters of `preview`.
    TaskRunOutcome(Uuid chatID, std::string_view preview);

    const Uuid& chatID() const { return m_chatID; }
    const std::string& preview() const { return m_preview; }

    friend bool operator==(const TaskRunOutcome&, const TaskRunOutcome&) = default;

private:
    Uuid m_chatID;
    std::string m_preview;
};

} // namespace qm
