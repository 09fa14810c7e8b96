// The request body is encoded and measured twice per inference round (the turn's budget check and the
// stream request); tool calls are parsed once per completed call. Both should stay far below a frame.

#include "QuillmereKit/Wire/ChatRequestBudget.h"
#include "QuillmereKit/Wire/ToolDefinition.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include <benchmark/benchmark.h>

using namespace qm;

namespace {

// About 100 KB of history in 50 messages with paths and quotes to escape, plus the full tool offer.
ChatRequest nearBudgetRequest()
{
    std::vector<ChatMessage> messages;
    const std::string text = "See src/app/main.cpp and \"docs/notes.md\": " + std::string(1'900, 'x');
    for (int i = 0; i < 50; ++i)
        messages.emplace_back(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, text);
    return ChatRequest("vendor/model", std::move(messages), 4'096, 0.7,
                       ToolDefinition::available(LocalAccessMode::fullAccess, WebToolSettings{true, true}, true));
}

void BM_EncodedWithinBudget(benchmark::State& state)
{
    const ChatRequest request = nearBudgetRequest();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto body = encodedWithinBudget(request, std::nullopt, 0);
        if (!body) {
            state.SkipWithError("request did not fit");
            break;
        }
        bytes = body->size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_EncodedWithinBudget);

void BM_ParseLargeEditCall(benchmark::State& state)
{
    const std::string content(60'000, 'y');
    const ToolCall call("call_1", "edit_file",
                        R"({"path":"notes/todo.md","create":true,"content":")" + content + R"("})");
    for (auto _ : state) {
        auto operation = ToolOperation::parse(call);
        if (!operation) {
            state.SkipWithError("call refused");
            break;
        }
        benchmark::DoNotOptimize(operation);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(call.function.arguments.size()));
}
BENCHMARK(BM_ParseLargeEditCall);

} // namespace
