// The chat stream's decoding cost against the bare JSON parse of the same payloads. Both report the
// whole stream's bytes, so their throughputs compare directly; the goal is a decode at most 1.5x slower.

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Wire/ChatStreamDecoder.h"
#include "QuillmereKit/Wire/SSEParser.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A lower bound for the generated stream, which ends less than one text event above it.
constexpr std::size_t streamBytes = 8u << 20;
// Small enough that events are regularly cut between two feeds, so the decoder has to carry
// partial lines over.
constexpr std::size_t readBytes = 4096;

// The blank line is what ends an event in the event-stream format; the data must therefore hold no
// raw line break.
std::string event(const std::string& data) { return "data: " + data + "\n\n"; }

// Both arguments are pasted in as raw JSON, so a finish reason that is a string must bring its own
// quotes, while the default is a bare null.
std::string chunk(const std::string& delta, const std::string& finishReason = "null")
{
    return R"({"id":"chatcmpl-8f3a61c2","object":"chat.completion.chunk","created":1718000000,"model":"quill-large",)"
           R"("choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finishReason + "}]}";
}

// The part lands inside a JSON string literal, so quotes within it must arrive already escaped: \"
// in the part becomes a plain quote in the decoded arguments.
std::string argumentsDelta(int index, const std::string& part)
{
    return R"({"tool_calls":[{"index":)" + std::to_string(index) + R"(,"function":{"arguments":")" + part + R"("}}]})";
}

// Text chunks of 1 to 5 tokens, then four tool calls streamed in small fragments, the finish reason,
// usage, a billing record and the end marker: about 8 MiB in all.
const std::string& generatedStream()
{
    // Built once on first use and shared, so both benchmarks work on identical bytes and neither
    // times the generation.
    static const std::string stream = [] {
        // The last word is a backslash and an n, which JSON decodes to a line break; a real one
        // would split the data line.
        static const char* const words[] = {" the", " quill", " ink", ",", " and", " paper", " dries", " slowly",
                                            ".", " We", " write", " letters", " by", " candle", "light", "\\n"};
        // The fixed seed makes the same build produce the same stream on every run.
        std::mt19937 random(7);
        std::string tail;
        // An edit of about 60 KB in 8-byte fragments and three small reads.
        tail += event(chunk(R"({"tool_calls":[{"index":0,"id":"call_0","type":"function","function":{"name":"edit_file","arguments":""}}]})"));
        // Leaves both the content string and the object open; the 7,500 fragments below add 60,000
        // characters to that string, and the event after them closes both.
        tail += event(chunk(argumentsDelta(0, R"({\"path\":\"notes/draft.md\",\"create\":true,\"content\":\")")));
        for (int i = 0; i < 7500; ++i)
            tail += event(chunk(argumentsDelta(0, "abcdefgh")));
        tail += event(chunk(argumentsDelta(0, R"(\"})")));
        // Each call's arguments come in two halves, {"path": and "src/main.cpp"}, which are valid
        // JSON only once joined under the same index.
        for (int index = 1; index < 4; ++index) {
            tail += event(chunk(R"({"tool_calls":[{"index":)" + std::to_string(index) + R"(,"id":"call_)" + std::to_string(index)
                                + R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":"}}]})"));
            tail += event(chunk(argumentsDelta(index, R"(\"src/main.cpp\"})")));
        }
        tail += event(chunk("{}", R"("tool_calls")"));
        tail += event(R"({"id":"chatcmpl-8f3a61c2","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":90000,"total_tokens":91200}})");
        tail += event(R"({"object":"quillmere.billing","state":"settled","charged_usd":"0.412300","prompt_tokens":1200,"completion_tokens":90000})");
        tail += event("[DONE]");

        std::string text = event(chunk(R"({"role":"assistant","content":""})"));
        std::uniform_int_distribution<int> tokens(1, 5);
        std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
        // The tail is built first so that its size is known here and the text chunks fill just
        // what remains.
        while (text.size() + tail.size() < streamBytes) {
            std::string content;
            // The count is drawn once per chunk, in the initialiser, so a chunk holds 1 to 5
            // words.
            for (int n = tokens(random); n > 0; --n)
                content += words[word(random)];
            text += event(chunk(R"({"content":")" + content + R"("})"));
        }
        return text + tail;
    }();
    return stream;
}

void BM_StreamDecode(benchmark::State& state)
{
    const std::string& stream = generatedStream();
    for (auto _ : state) {
        // A decoder keeps state from one feed to the next until finish, so each iteration starts
        // with a new one.
        qm::ChatStreamDecoder decoder;
        std::size_t events = 0;
        const qm::ChatStreamDecoder::EventSink sink = [&](const qm::ChatStreamEvent&) -> qm::Result<void> {
            ++events;
            return {};
        };
        // substr shortens the last piece to what is left, so the stream's size need not be a
        // multiple of readBytes.
        for (std::size_t offset = 0; offset < stream.size(); offset += readBytes) {
            if (!decoder.feed(std::string_view(stream).substr(offset, readBytes), sink)) {
                state.SkipWithError("the generated stream did not decode");
                return;
            }
        }
        // Called once after the last byte, so a stream the decoder holds to be incomplete fails
        // the benchmark instead of giving a time.
        if (!decoder.finish()) {
            state.SkipWithError("the generated stream did not finish");
            return;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_StreamDecode)->Unit(benchmark::kMillisecond);

void BM_StreamJsonBaseline(benchmark::State& state)
{
    const std::string& stream = generatedStream();
    // The payloads are separated from their event framing before the timed loop, which leaves
    // parseJson as the only work measured.
    std::vector<std::string> payloads;
    qm::SSEParser parser;
    if (!parser.feed(stream, [&](const qm::SSEEvent& event) -> qm::Result<qm::SSEParser::Next> {
            // The end marker is not JSON, so it is kept out of the payloads.
            if (event.data != "[DONE]")
                payloads.push_back(event.data);
            return qm::SSEParser::Next::proceed;
        })) {
        state.SkipWithError("the generated stream did not parse");
        return;
    }
    for (auto _ : state) {
        for (const auto& payload : payloads) {
            auto json = qm::parseJson(payload);
            benchmark::DoNotOptimize(json);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_StreamJsonBaseline)->Unit(benchmark::kMillisecond);

} // namespace
