// The cost of one next-fire search, for dense and sparse schedules in a zone with daylight saving:
// every minute, quarter hours, daily, weekdays, a monthly day, the leap day (a search of up to four
// years of days) and an expression that never matches (the whole eight-year window, about 2,923
// days). Start instants step through a year so transition days are among them.

#include "QuillmereKit/Scheduling/CronExpression.h"

#include <benchmark/benchmark.h>
#include <date/tz.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 8> expressions = {
    "* * * * *", "*/15 * * * *", "30 2 * * *", "0 9 * * MON-FRI", "0 9 13 * FRI",
    "0 0 1 * *", "0 0 29 2 *",   "0 0 30 2 *",
};

std::vector<qm::Instant> startInstants()
{
    std::vector<qm::Instant> starts;
    qm::Instant start{date::sys_days{date::year{2025} / 1 / 1} + std::chrono::seconds{37}};
    for (int i = 0; i < 512; ++i)
        starts.push_back(start + std::chrono::minutes{i * 1027}); // about 8 months in odd steps
    return starts;
}

// One search of the expression the benchmark's argument picks, from each start instant in turn.
template <class Search>
void searchFires(benchmark::State& state, Search search)
{
    const std::string_view text = expressions[static_cast<std::size_t>(state.range(0))];
    const auto cron = qm::CronExpression::parse(text);
    if (!cron)
        std::abort();
    const date::time_zone& zone = *date::locate_zone("America/New_York");
    const auto starts = startInstants();
    std::size_t i = 0;
    for (auto _ : state) {
        auto fire = search(*cron, starts[i++ % starts.size()], zone);
        benchmark::DoNotOptimize(fire);
    }
    state.SetLabel(std::string(text));
}

void BM_CronNextFire(benchmark::State& state)
{
    searchFires(state, [](const qm::CronExpression& cron, qm::Instant start, const date::time_zone& zone) {
        return cron.nextFire(start, zone);
    });
}

void BM_CronMostRecentFire(benchmark::State& state)
{
    searchFires(state, [](const qm::CronExpression& cron, qm::Instant start, const date::time_zone& zone) {
        return cron.mostRecentFire(start, zone);
    });
}

void BM_CronParse(benchmark::State& state)
{
    for (auto _ : state) {
        auto cron = qm::CronExpression::parse("0,15,30,45 8-18/2 1-5,15 * mon-fri");
        auto other = qm::CronExpression::parse("*/5 9-17 * JAN-MAR,OCT-DEC 1-5");
        benchmark::DoNotOptimize(cron);
        benchmark::DoNotOptimize(other);
    }
}

} // namespace

BENCHMARK(BM_CronNextFire)->DenseRange(0, expressions.size() - 1);
BENCHMARK(BM_CronMostRecentFire)->DenseRange(0, expressions.size() - 1);
BENCHMARK(BM_CronParse);
