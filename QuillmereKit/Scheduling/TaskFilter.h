#pragma once

#include "QuillmereKit/Scheduling/ScheduledTask.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// The status filter of the scheduled-task list; the raw values are the picker's labels.
enum class TaskFilter { all, active, paused };

inline constexpr std::array<TaskFilter, 3> allTaskFilters = {TaskFilter::all, TaskFilter::active, TaskFilter::paused};

std::string_view rawValue(TaskFilter filter);
// "All", "Active" or "Paused" exactly; nullopt for any other text.
std::optional<TaskFilter> taskFilter(std::string_view rawValue);

// The tasks that pass the filter and whose name contains the trimmed query (ignoring case and
// diacritics), sorted by name as a file browser sorts (ignoring case, digit runs by value) in the
// user's locale; names that compare equal keep their order.
std::vector<ScheduledTask> applyTaskFilter(TaskFilter filter, const std::vector<ScheduledTask>& tasks,
                                           std::string_view query);

} // namespace qm
