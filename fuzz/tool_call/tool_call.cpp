// Feeds arbitrary tool calls to ToolOperation::parse. Input: the tool name, a line feed, then the
// arguments text; a name of one digit stands for the known tool at that place (0 read_file) so the
// fuzzer reaches the argument rules quickly. Every accepted operation must hold its bounds and survive a
// round trip.

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ChatMessage.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include "fuzz/FuzzRequire.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

using namespace qm;
using qm::fuzz::require;

namespace {

// Turns the fuzz input into a tool call, parses it, and hands an accepted operation to
// checkAccepted, which tests the limits of its kind, writes it back as JSON through argumentsOf
// and parses that text again. The entry point then round-trips the call's own JSON form and offers
// the arguments to the ChatMessage decoder, whether or not the tool parser accepted them. Both
// helpers pick the kind with as<>, so a new kind needs a branch in each. The place of a name in
// this array is its digit, so reordering changes which tool a saved input reaches.
constexpr auto knownTools = std::to_array<std::string_view>({
    "read_file", "list_directory", "search", "edit_file", "run_shell", "web_search", "web_fetch",
});
// Compares only the counts: a new alternative in the variant stops the build until a name is added
// here, but the order and spelling are not checked.
static_assert(knownTools.size() == std::variant_size_v<ToolOperation::Value>, "every tool by a digit");

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The cap is a parameter because read_file has its own, while list_directory and search share
// maxListingLimit.
void checkPaging(std::int64_t offset, std::int64_t limit, std::int64_t maxLimit)
{
    require(offset >= 0 && offset <= ToolOperation::maxOffset);
    require(limit >= 1 && limit <= maxLimit);
}

// The arguments object that describes `operation` exactly.
Json argumentsOf(const ToolOperation& operation)
{
    Json json = Json::object();
    if (const auto* op = operation.as<ToolOperation::ReadFile>()) {
        json["path"] = op->path, json["offset"] = op->offset, json["limit"] = op->limit;
    } else if (const auto* op = operation.as<ToolOperation::ListDirectory>()) {
        json["path"] = op->path, json["offset"] = op->offset, json["limit"] = op->limit;
    } else if (const auto* op = operation.as<ToolOperation::Search>()) {
        json["path"] = op->path, json["query"] = op->query, json["offset"] = op->offset, json["limit"] = op->limit;
    } else if (const auto* op = operation.as<ToolOperation::EditFile>()) {
        json["path"] = op->path, json["content"] = op->content, json["create"] = op->create;
        // The key is written only when a hash is present; an accepted edit with create set has
        // none.
        if (op->expectedHash)
            json["expected_hash"] = *op->expectedHash;
    } else if (const auto* op = operation.as<ToolOperation::RunShell>()) {
        json["command"] = op->command, json["cwd"] = op->cwd;
    } else if (const auto* op = operation.as<ToolOperation::WebSearch>()) {
        json["query"] = op->query;
    } else if (const auto* op = operation.as<ToolOperation::WebFetch>()) {
        json["url"] = op->url;
    }
    return json;
}

void checkAccepted(const ToolCall& call, const ToolOperation& operation)
{
    require(operation.name() == call.function.name);
    require(call.function.arguments.size() <= ToolOperation::maxArgumentsBytes);
    if (const auto* op = operation.as<ToolOperation::ReadFile>()) {
        require(!op->path.empty());
        checkPaging(op->offset, op->limit, ToolOperation::maxLimit);
    } else if (const auto* op = operation.as<ToolOperation::ListDirectory>()) {
        // Unlike read_file, a listing may have an empty path, so only its paging is checked.
        checkPaging(op->offset, op->limit, ToolOperation::maxListingLimit);
    } else if (const auto* op = operation.as<ToolOperation::Search>()) {
        require(!op->query.empty() && op->query.size() <= ToolOperation::maxSearchQueryBytes);
        checkPaging(op->offset, op->limit, ToolOperation::maxListingLimit);
    } else if (const auto* op = operation.as<ToolOperation::EditFile>()) {
        require(!op->path.empty() && !hasNul(op->content));
        // Exactly one of create and expectedHash may be set. With create false, the presence test
        // runs before the dereference, and the length is counted in characters, not bytes.
        require(op->create ? !op->expectedHash
                           : op->expectedHash
                                 && utf8::characterCount(*op->expectedHash) == ToolOperation::expectedHashCharacters);
    } else if (const auto* op = operation.as<ToolOperation::RunShell>()) {
        require(!op->command.empty() && !hasNul(op->command) && !hasNul(op->cwd));
    } else if (const auto* op = operation.as<ToolOperation::WebSearch>()) {
        require(!op->query.empty() && op->query.size() <= ToolOperation::maxWebTextBytes && !hasNul(op->query));
    } else if (const auto* op = operation.as<ToolOperation::WebFetch>()) {
        require(!op->url.empty() && op->url.size() <= ToolOperation::maxWebTextBytes && !hasNul(op->url));
    }

    // Written back as arguments, the operation parses to itself.
    const auto text = encodeJson(argumentsOf(operation));
    require(text.ok());
    const auto again = ToolOperation::parse(ToolCall(call.id, call.function.name, *text));
    // Operations are compared rather than texts, because the original arguments may differ from
    // the written ones in spacing or key order.
    require(again.ok() && *again == operation);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lineEnd = input.find('\n');
    std::string name(input.substr(0, lineEnd));
    // Without a line feed the whole input is the name and the arguments are empty. The test is
    // needed because npos + 1 wraps to 0, which would make the whole input the arguments as well.
    const std::string arguments(lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1));
    // For example, "3" gives index 3 and becomes edit_file, while "7" is past the last index, 6,
    // and stays as an unknown name.
    if (name.size() == 1 && name[0] >= '0' && std::size_t(name[0] - '0') < knownTools.size())
        name = knownTools[std::size_t(name[0] - '0')];

    const ToolCall call("call_0", name, arguments);
    const auto operation = ToolOperation::parse(call);
    if (operation)
        checkAccepted(call, *operation);

    // The same call inside an assistant message: strict decoding must not crash, and a written call
    // reads back equal.
    if (utf8::isValid(name) && utf8::isValid(arguments)) {
        // This also runs for calls that ToolOperation::parse refused, so an unknown tool name or
        // malformed arguments must survive the round trip too.
        const auto decoded = ToolCall::fromJson(call.toJson());
        require(decoded.ok() && *decoded == call);
    }
    if (const auto json = parseJson(arguments); json.ok())
        (void)ChatMessage::fromJson(*json);
    return 0;
}
