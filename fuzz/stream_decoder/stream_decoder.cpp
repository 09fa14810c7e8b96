// Arbitrary bytes, cut into reads at points the input chooses, through SSEParser and ChatStreamDecoder.
// Checks: no crash; the same events and the same end as one unsplit read; every handed-out tool call
// is a valid operation; nothing follows "done"; a successful stream ends with "done".
//
// Input layout: byte 0 = number of cuts (low 4 bits) and whether to use small limits (bit 4); then two
// bytes per cut (big-endian offsets into the body, taken modulo its size); the rest is the body.

#include "QuillmereKit/Wire/ChatStreamDecoder.h"
#include "QuillmereKit/Wire/SSEParser.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include "fuzz/FuzzRequire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace qm;
using qm::fuzz::require;

namespace {

// Byte limits handed to both the parser and the decoder, so the two runs over one body work under
// the same bounds.
struct Limits {
    std::int64_t event;
    std::int64_t total;
};

// What one decoding run leaves behind for comparison. `end` holds the error's description, or
// stays empty on success, so two runs that fail for different reasons compare as different.
struct DecodeRun {
    std::vector<ChatStreamEvent> events;
    bool ok = false;
    std::string end;
};

// Feeds the body in pieces ending at each cut. `cuts` must be ascending and no larger than the
// body's size, since each length is `cut - start` in unsigned arithmetic.
DecodeRun decode(std::string_view body, const std::vector<std::size_t>& cuts, Limits limits)
{
    ChatStreamDecoder decoder(limits.event, limits.total);
    DecodeRun run;
    const ChatStreamDecoder::EventSink sink = [&](const ChatStreamEvent& event) -> Result<void> {
        run.events.push_back(event);
        return {};
    };
    Result<void> result;
    std::size_t start = 0;
    // One more turn than there are cuts: the last piece runs to the end of the body, and no cuts
    // means one unsplit read. For a body of 8 bytes, cuts {3, 3} give pieces of 3, 0 and 5 bytes.
    // The first failed feed ends the loop.
    for (std::size_t i = 0; i <= cuts.size() && result; ++i) {
        const std::size_t cut = i < cuts.size() ? cuts[i] : body.size();
        result = decoder.feed(body.substr(start, cut - start), sink);
        start = cut;
    }
    // Only a run whose every feed succeeded is finished; otherwise the feed's own error stays as
    // the result.
    if (result)
        result = decoder.finish();
    run.ok = result.ok();
    run.end = result ? std::string() : result.error().description();
    return run;
}

struct ParseRun {
    std::vector<SSEEvent> events;
    std::string end;
};

// Same cutting as `decode`, but on the bare parser and without a finishing call, so `end` reports
// only what feeding returned.
ParseRun parse(std::string_view body, const std::vector<std::size_t>& cuts, Limits limits)
{
    SSEParser parser(limits.event, limits.total);
    ParseRun run;
    const SSEParser::EventSink sink = [&](const SSEEvent& event) -> Result<SSEParser::Next> {
        // Memory stays bounded by the per-event limit.
        require(static_cast<std::int64_t>(event.data.size()) <= limits.event);
        run.events.push_back(event);
        return SSEParser::Next::proceed;
    };
    Result<void> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size() && result; ++i) {
        const std::size_t cut = i < cuts.size() ? cuts[i] : body.size();
        result = parser.feed(body.substr(start, cut - start), sink);
        start = cut;
    }
    run.end = result ? std::string("ok") : result.error().description();
    // Holds after a failed feed too: the count may pass the total limit by one byte at most, so
    // 2049 for a limit of 2048.
    require(parser.totalBytes() <= std::max<std::int64_t>(limits.total, 0) + 1);
    return run;
}

void checkEvents(const DecodeRun& run)
{
    bool done = false;
    for (const auto& event : run.events) {
        require(!done); // nothing after "done"
        switch (event.kind()) {
        case ChatStreamEvent::Kind::text:
            require(!event.as<ChatStreamEvent::Text>()->text.empty());
            break;
        case ChatStreamEvent::Kind::toolCalls: {
            const auto& calls = event.as<ChatStreamEvent::ToolCalls>()->calls;
            require(!calls.empty() && calls.size() <= static_cast<std::size_t>(ChatStreamDecoder::maxToolCalls));
            for (std::size_t i = 0; i < calls.size(); ++i) {
                require(calls[i].type == "function");
                require(ToolOperation::parse(calls[i]).ok());
                // Ids must differ within one batch of calls; they are not compared across batches.
                for (std::size_t j = i + 1; j < calls.size(); ++j)
                    require(calls[i].id != calls[j].id);
            }
            break;
        }
        case ChatStreamEvent::Kind::done:
            done = true;
            break;
        default:
            break;
        }
    }
    // A failed run may stop before "done", so its absence counts only on success.
    if (run.ok)
        require(done);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t cutCount = data[0] & 0x0F;
    const Limits limits = (data[0] & 0x10) ? Limits{256, 2048} : Limits{SSEParser::streamMaxEventBytes, SSEParser::streamMaxTotalBytes};
    std::size_t offset = 1;
    std::vector<std::uint16_t> rawCuts;
    // A cut is read only if both its bytes exist. With 4 input bytes and 3 cuts asked for, one cut
    // is read and the last byte becomes the body.
    for (std::size_t i = 0; i < cutCount && offset + 1 < size; ++i, offset += 2)
        rawCuts.push_back(static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]));
    offset = std::min(offset, size);
    const std::string_view body(reinterpret_cast<const char*>(data + offset), size - offset);

    std::vector<std::size_t> cuts;
    // Modulo size plus one lets a cut fall at the very end: for a 10-byte body, 258 becomes 258 %
    // 11 = 5, and 10 stays 10.
    for (auto cut : rawCuts)
        cuts.push_back(body.empty() ? 0 : cut % (body.size() + 1));
    // The piece lengths rely on ascending cuts. Duplicates stay and produce empty reads.
    std::sort(cuts.begin(), cuts.end());

    const ParseRun wholeParse = parse(body, {}, limits);
    const ParseRun splitParse = parse(body, cuts, limits);
    require(wholeParse.events == splitParse.events && wholeParse.end == splitParse.end);

    const DecodeRun whole = decode(body, {}, limits);
    const DecodeRun split = decode(body, cuts, limits);
    require(whole.events == split.events && whole.ok == split.ok && whole.end == split.end);
    // Checking one run is enough, as the split run was just shown to be equal.
    checkEvents(whole);
    return 0;
}
