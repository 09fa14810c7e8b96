/*
 * Names the list filters and builds the visible task list: applyTaskFilter() drops tasks by
 * status, then by name, sorts the remaining rows and copies them out in that order.
 */
#include "QuillmereKit/Scheduling/TaskFilter.h"

#include "QuillmereKit/Support/LocalizedStandard.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QString>

#include <algorithm>

namespace qm {

std::string_view rawValue(TaskFilter filter)
{
    switch (filter) {
    case TaskFilter::all:
        return "All";
    case TaskFilter::active:
        return "Active";
    case TaskFilter::paused:
        return "Paused";
    }
    return "All";
}

std::optional<TaskFilter> taskFilter(std::string_view text)
{
    for (TaskFilter filter : allTaskFilters) {
        if (rawValue(filter) == text)
            return filter;
    }
    return std::nullopt;
}


std::vector<ScheduledTask> applyTaskFilter(TaskFilter filter, const std::vector<ScheduledTask>& tasks,
                                           std::string_view query)
{
    // The query and the names pass through the same key function, or they could not match. A blank
    // query gives an empty needle, which skips the name test.
    const QString needle = localizedSearchKey(utf8::toQString(utf8::trimmed(query)));
    struct Row {
        const ScheduledTask* task;
        QString name;
    };
    // Rows point into tasks, so sorting moves no whole tasks, and each name is converted once and
    // not at every comparison.
    std::vector<Row> rows;
    for (const ScheduledTask& task : tasks) {
        if ((filter == TaskFilter::active && !task.enabled) || (filter == TaskFilter::paused && task.enabled))
            continue;
        QString name = utf8::toQString(task.name);
        if (!needle.isEmpty() && !localizedSearchKey(name).contains(needle))
            continue;
        rows.push_back({&task, std::move(name)});
    }
    const QCollator collator = localizedStandardCollator();
    // The sort must be stable for equal names to keep their order.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return collator.compare(a.name, b.name) < 0; });
    std::vector<ScheduledTask> result;
    result.reserve(rows.size());
    for (const Row& row : rows)
        result.push_back(*row.task);
    return result;
}

} // namespace qm
