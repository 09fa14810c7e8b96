// A streamed token appended to the last answer of a chat, through the transcript's list model: the
// work per token must not grow with the transcript, so the 1,000-message chat may cost at most 1.3x the
// 10-message one. Each token is applied as its own frame (the worst case; the model gathers the tokens
// of one frame into one update).

#include "BenchApplication.h"

#include "Quillmere/Conversation/TranscriptModel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

qm::SavedConversation chatOf(int messages)
{
    qm::SavedConversation record;
    record.modelSlots = {"model"};
    for (int i = 0; i < messages / 2; ++i) {
        qm::SavedConversation::Turn turn("A question about the quill, number " + std::to_string(i),
                                         {qm::SavedConversation::Reply(0, "model", std::string(600, 'x'),
                                                                       qm::SavedConversation::Reply::State::complete)});
        record.turns.push_back(std::move(turn));
    }
    record.turns.back().replies.front().text.clear();
    return record;
}

void tokenAppend(benchmark::State& state)
{
    qm::bench::ensureApplication();
    qm::SavedConversation record = chatOf(int(state.range(0)));
    qm::TranscriptModel model;
    model.watch(&record, true);
    auto& text = record.turns.back().replies.front().text;
    std::size_t tokens = 0;
    for (auto _ : state) {
        text += " quill";
        model.conversationChanged();
        model.flush();
        // Keep the answer a reply's usual size, the same in both chats.
        if (++tokens % 4096 == 0) {
            state.PauseTiming();
            text.clear();
            model.flush();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(tokenAppend)->Name("TranscriptTokenAppend")->Arg(10)->Arg(1000);
