// Reading a run history as the task store does on every load and before every save: decode the
// record's JSON, look for repeated identifiers and trim to 50 runs per task. The normal shape is
// 100 tasks with distinct start times; the adversarial shapes put every run under its own task
// identifier (nothing is trimmed, the per-task count map is as large as the list) or give every run
// the same start time (every comparison falls through to the identifiers).

#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum Shape { normal, ownTasks, equalStarts };

std::string historyText(Shape shape, int count)
{
    std::vector<qm::Uuid> tasks;
    for (int i = 0; i < 100; ++i)
        tasks.push_back(qm::Uuid::random());
    std::vector<qm::TaskRun> runs;
    runs.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double started = shape == equalStarts ? 700'000'000.0 : 700'000'000.0 + i * 61.5;
        const auto at = *qm::instantFromReferenceSeconds(started, "bench");
        const qm::Uuid task = shape == ownTasks ? qm::Uuid::random() : tasks[std::size_t(i) % tasks.size()];
        runs.push_back(qm::TaskRun{qm::Uuid::random(), task, at, at, at, qm::TaskRun::Status::succeeded,
                                   qm::Uuid::random(), std::nullopt, std::nullopt});
    }
    const auto text = qm::encodeJson(qm::runsToJson(runs), qm::JsonSlashes::escaped, qm::JsonKeys::sorted);
    if (!text)
        std::abort();
    return *text;
}

void BM_TaskHistoryLoad(benchmark::State& state)
{
    const std::string text = historyText(Shape(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const auto json = qm::parseJson(text);
        auto runs = qm::runsFromJson(*json);
        if (!runs || qm::TaskStore::hasDuplicateRunIDs(*runs))
            std::abort();
        benchmark::DoNotOptimize(qm::TaskStore::trim(*runs));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

} // namespace

BENCHMARK(BM_TaskHistoryLoad)
    ->ArgNames({"shape", "runs"})
    ->Args({normal, 20'000})
    ->Args({ownTasks, 20'000})
    ->Args({equalStarts, 20'000})
    ->Unit(benchmark::kMillisecond);
