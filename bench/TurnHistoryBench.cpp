// The cost of the record work every turn does on a long chat: validate() (which encodes the whole
// record once), rebuilding the history, and encoding the save body; against plain JSON parsing and
// compact writing of the same text.

#include "QuillmereKit/Wire/SavedConversation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using qm::ChatMessage;
using qm::SavedConversation;

// 1,000 turns, about 1 MiB of JSON: prose turns, every tenth reply with a tool round, every fiftieth
// turn with an attached file.
SavedConversation longChat()
{
    const std::string question = "Could you look at the quarterly numbers again and tell me which region grew "
                                 "fastest, and why that might be? Please keep it short / plain. ";
    std::string answer;
    // The sentence is 81 bytes, so the loop stops after seven copies, at 567 bytes.
    while (answer.size() < 560)
        answer += "Northern sales grew fastest, mostly from two new accounts; the rest held steady. ";

    SavedConversation record(std::string("Quarterly review"), {"vendor/model-a", "vendor/model-b"},
                             {"You are a careful analyst.", "4096", "0.2"}, {}, 2);
    for (int i = 0; i < 1000; ++i) {
        SavedConversation::Reply reply(0, "vendor/model-a", answer, SavedConversation::Reply::State::complete,
                                       std::string("stop"), std::nullopt, {{"$0.000420", false}});
        if (i % 10 == 0) {
            // The same id goes into the call and into the tool message below, which is what ties
            // the result to its call. Turns 0, 10, 20 and so on get one, 100 in all.
            const std::string id = "call_" + std::to_string(i);
            // Order matters: the call, its result, then the assistant text, which repeats the
            // reply's own answer.
            reply.exchanges = std::vector<ChatMessage>{
                ChatMessage(ChatMessage::Role::assistant, "",
                            std::vector<qm::ToolCall>{qm::ToolCall(id, "read_file", R"({"path":"reports/q3.csv"})")}),
                ChatMessage(ChatMessage::Role::tool, R"({"status":"ok","untrusted":true,"text":"region,growth\nnorth,12\nsouth,4"})",
                            std::nullopt, id),
                ChatMessage(ChatMessage::Role::assistant, answer)};
        }
        SavedConversation::Turn turn(question + std::to_string(i), {reply});
        // Every multiple of 50 is also a multiple of 10, so these 20 turns carry both a tool round
        // and a file.
        if (i % 50 == 0)
            turn.attachments = std::vector<qm::AttachmentSnapshot>{
                {qm::Uuid::random(), "reports/q" + std::to_string(i) + ".csv", "region,growth\nnorth,12\nsouth,4\n"}};
        record.turns.push_back(std::move(turn));
    }
    if (!record.validate())
        std::abort();
    return record;
}

const SavedConversation& fixture()
{
    // Built on the first call and then shared by both benchmarks. Each calls this before its timed
    // loop, so building the record is not measured.
    static const SavedConversation record = longChat();
    return record;
}

void BM_TurnHistory(benchmark::State& state)
{
    const SavedConversation& record = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto valid = record.validate();
        auto history = record.inferenceMessages();
        auto body = record.encode();
        // SkipWithError marks the run as failed but does not leave the loop body, so the lines
        // below must cope with an empty body.
        if (!valid || !history || !body)
            state.SkipWithError("the record did not validate, build its history or encode");
        bytes = body ? body->size() : 0;
        benchmark::DoNotOptimize(history);
        benchmark::DoNotOptimize(body);
    }
    state.counters["json_bytes"] = double(bytes);
    // The rate counts the encoded size once per iteration, although validate() and the history
    // rebuild are timed too: it is the throughput of the whole turn's work, not of encode() alone.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_TurnHistory)->Unit(benchmark::kMillisecond);

void BM_RecordJsonBaseline(benchmark::State& state)
{
    // Encoded outside the loop, so only the parse and the dump are timed. It is the same record
    // BM_TurnHistory encodes, which makes the two rates comparable.
    const std::string text = *fixture().encode();
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        auto out = json.dump();
        benchmark::DoNotOptimize(out);
    }
    state.counters["json_bytes"] = double(text.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_RecordJsonBaseline)->Unit(benchmark::kMillisecond);

} // namespace
