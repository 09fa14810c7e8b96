// The event-stream parser over the same 8 MiB of events whose lines end in CR alone and in LF, read
// 64 KiB at a time: finding line breaks must not depend on which character ends them. Goal: CR at
// most 1.5x the LF time.

#include "QuillmereKit/Wire/SSEParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t streamBytes = 8u << 20;
constexpr std::size_t readBytes = 64u << 10;

std::string events(char lineEnd)
{
    const std::string data = R"(data: {"choices":[{"index":0,"delta":{"content":" word"},"finish_reason":null}]})";
    std::string text;
    text.reserve(streamBytes + 128);
    while (text.size() < streamBytes) {
        text += data;
        text += lineEnd;
        text += lineEnd;
    }
    return text;
}

void parse(benchmark::State& state, const std::string& body)
{
    for (auto _ : state) {
        qm::SSEParser parser(qm::SSEParser::streamMaxEventBytes, 2 * static_cast<std::int64_t>(streamBytes));
        std::size_t count = 0;
        const qm::SSEParser::EventSink sink = [&](const qm::SSEEvent&) -> qm::Result<qm::SSEParser::Next> {
            ++count;
            return qm::SSEParser::Next::proceed;
        };
        for (std::size_t offset = 0; offset < body.size(); offset += readBytes) {
            if (!parser.feed(std::string_view(body).substr(offset, readBytes), sink).ok())
                state.SkipWithError("the stream did not parse");
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_StreamLineFeeds(benchmark::State& state)
{
    static const std::string body = events('\n');
    parse(state, body);
}

void BM_StreamCarriageReturns(benchmark::State& state)
{
    static const std::string body = events('\r');
    parse(state, body);
}

} // namespace

BENCHMARK(BM_StreamLineFeeds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCarriageReturns)->Unit(benchmark::kMillisecond);
