// The scheduling screen's per-change work. BM_TaskListRebuild rebuilds the task list of 100 tasks
// as the scheduler publishes a new state (the index of each task's newest run, then the rows) with 1
// and with 50 runs per task: the runs are read once for the index, so fifty times the runs should
// cost well under twice the time. BM_TaskDraftValidate* validate a task draft as on every keystroke,
// for a schedule that has no upcoming date (the search for one runs to its end) and for a common one.

#include "Quillmere/ScheduledTasks/TaskListModel.h"

#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <benchmark/benchmark.h>

#include <date/tz.h>

#include <cstdlib>

namespace {

void BM_TaskListRebuild(benchmark::State& state)
{
    const qm::Instant base = qm::instantNow();
    std::vector<qm::ScheduledTask> tasks;
    qm::TaskDates next;
    for (int i = 0; i < 100; ++i) {
        tasks.push_back(qm::ScheduledTask{.id = qm::Uuid::random(), .name = "Task " + std::to_string(i),
                                          .prompt = "Report.", .agentID = {}, .model = std::string("dev/echo"),
                                          .projectID = {}, .cron = *qm::CronExpression::parse("0 9 * * 1-5"),
                                          .enabled = i % 3 != 0, .notify = false, .createdAt = base});
        if (tasks.back().enabled)
            next[tasks.back().id] = base + std::chrono::hours(i);
    }
    // Newest first, the tasks interleaved.
    std::vector<qm::TaskRun> runs;
    const auto perTask = state.range(0);
    for (std::int64_t r = perTask; r-- > 0;) {
        for (const auto& task : tasks) {
            const auto at = base - std::chrono::minutes(r * 100 + std::int64_t(&task - tasks.data()));
            runs.push_back(qm::TaskRun{qm::Uuid::random(), task.id, at, at, at, qm::TaskRun::Status::succeeded,
                                       qm::Uuid::random(), std::string("Preview"), std::nullopt});
        }
    }
    std::reverse(runs.begin(), runs.end());
    const qm::TaskIDs running;
    const qm::TaskIDs queued;
    const std::optional<qm::Uuid> selected = tasks[5].id;
    const QLocale locale;
    for (auto _ : state) {
        qm::ui::LatestRunIndex index;
        index.rebuild(runs);
        qm::ui::TaskListModel model;
        model.apply(qm::ui::taskRows({tasks, next, running, queued, selected, qm::TaskFilter::all, {}}, index, locale));
        if (model.rowCount() != 100)
            std::abort();
    }
}

void validate(benchmark::State& state, const char* cron)
{
    qm::TaskDraft draft(std::nullopt, "dev/echo");
    draft.name = "Digest";
    draft.prompt = "Write the digest.";
    draft.cadence = qm::TaskDraft::Cadence::custom;
    draft.customCron = cron;
    std::vector<qm::CatalogModel> models(1);
    models[0].id = "dev/echo";
    models[0].displayName = "Echo";
    models[0].available = true;
    const auto* zone = date::locate_zone("Europe/Berlin");
    const qm::Instant now = qm::instantNow();
    for (auto _ : state)
        benchmark::DoNotOptimize(draft.validated(models, {}, now, *zone));
}

void BM_TaskDraftValidateSlow(benchmark::State& state) { validate(state, "0 0 31 2 *"); }
void BM_TaskDraftValidateCommon(benchmark::State& state) { validate(state, "0 9 * * 1-5"); }

} // namespace

BENCHMARK(BM_TaskListRebuild)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskDraftValidateSlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskDraftValidateCommon)->Unit(benchmark::kMicrosecond);
