// One chat turn streaming N text deltas from the development service over loopback into a ChatSession
// whose reply text is observed on every change. The goal: twice the deltas cost at most 2.2 times as
// much, so no work per token grows with the reply (a reply re-read, re-copied or compared whole).

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/MemoryTokenStore.h"

#include <DevService.h>

#include "BenchApplication.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using qm::bench::ensureApplication;

void BM_TurnStreamScaling(benchmark::State& state)
{
    ensureApplication();
    const auto deltas = static_cast<std::size_t>(state.range(0));
    qmdev::DevService service;
    if (!service.start()) {
        state.SkipWithError("the development service did not start");
        return;
    }
    auto configuration = qm::Configuration::make(service.baseUrl());
    auto store = std::make_shared<qm::test::MemoryTokenStore>(configuration->origin(), service.issueToken());
    qm::APIClient client(*configuration, store);
    QTemporaryDir dir;
    qm::UserDefaults defaults(dir.filePath(QStringLiteral("Quillmere.conf")));
    qm::CatalogStore catalog(client, defaults);
    qm::test::awaitTask(catalog.refresh());
    catalog.select("dev/echo-small");

    qmdev::ChatRound round;
    round.text.assign(deltas, " word");
    std::size_t observed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        service.queueChatRounds({round});
        qm::ChatSession session(client, catalog, std::nullopt, defaults);
        // What a transcript does on every change: look at the newest reply's text.
        QObject::connect(&session, &qm::ChatSession::conversationChanged, [&] {
            const auto& turns = session.conversation().turns;
            if (!turns.empty())
                observed = turns.back().replies.front().text.size();
        });
        state.ResumeTiming();
        qm::test::awaitTask(session.send("Go", {}));
        if (session.conversation().turns.back().replies.front().state != qm::SavedConversation::Reply::State::complete)
            state.SkipWithError("the turn did not complete");
    }
    benchmark::DoNotOptimize(observed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * deltas));
}

} // namespace

BENCHMARK(BM_TurnStreamScaling)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime() // the service's thread too: wall time is noise on a shared machine
    ->UseRealTime();
