/*
 * Turns a model's tool call into a checked operation. parse tests the call's envelope and sizes,
 * decodes the argument text into one struct shared by the seven tools, checks the paging range,
 * looks the tool up by name, and then lets that tool's case check which members are allowed,
 * required and well formed. Refusals by these rules are one error code without detail, while JSON
 * and type errors come from the reader. The enum, the name table and the variant have to keep the
 * same order, since indexes are converted between them.
 */
#include "QuillmereKit/Wire/ToolOperation.h"

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/HarnessError.h"


#include <algorithm>
#include <array>
#include <set>
#include <variant>

namespace qm {

Result<void> rejectUnknownFields(const Json& value, std::initializer_list<std::string_view> allowed)
{
    if (!value.is_object())
        return decodingError("object", "expected an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), std::string_view(it.key())) == allowed.end())
            return HarnessError(HarnessError::Code::invalidArguments);
    }
    return {};
}

namespace {

HarnessError invalid() { return HarnessError(HarnessError::Code::invalidArguments); }

// The decoded arguments object: which members were present (null ones included) and the typed values
// of the ten members any tool knows.
struct Arguments {
    // A null member is in here too, so a key found by has() does not prove that its typed value is
    // set; parse tests both. The transparent comparator lets has() look up a string_view without
    // building a string.
    std::set<std::string, std::less<>> keys;
    std::optional<std::string> path;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
    std::optional<std::string> query;
    std::optional<std::string> url;
    std::optional<std::string> expectedHash;
    std::optional<std::string> content;
    std::optional<bool> create;
    std::optional<std::string> command;
    std::optional<std::string> cwd;

    static Result<Arguments> decode(std::string_view text)
    {
        QM_TRY(const Json json, parseJson(text));
        QM_TRY(const auto reader, JsonObjectReader::from(json, "arguments"));
        Arguments arguments;
        for (auto it = json.begin(); it != json.end(); ++it)
            arguments.keys.insert(it.key());
        QM_TRY(arguments.path, reader.optionalString("path"));
        QM_TRY(arguments.offset, reader.optionalInt64("offset"));
        QM_TRY(arguments.limit, reader.optionalInt64("limit"));
        QM_TRY(arguments.query, reader.optionalString("query"));
        QM_TRY(arguments.url, reader.optionalString("url"));
        QM_TRY(arguments.expectedHash, reader.optionalString("expected_hash"));
        QM_TRY(arguments.content, reader.optionalString("content"));
        QM_TRY(arguments.create, reader.optionalBoolean("create"));
        QM_TRY(arguments.command, reader.optionalString("command"));
        QM_TRY(arguments.cwd, reader.optionalString("cwd"));
        return arguments;
    }

    bool onlyHas(std::initializer_list<std::string_view> allowed) const
    {
        return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return std::find(allowed.begin(), allowed.end(), std::string_view(key)) != allowed.end();
        });
    }
    bool has(std::initializer_list<std::string_view> required) const
    {
        return std::all_of(required.begin(), required.end(), [&](std::string_view key) { return keys.contains(key); });
    }
};

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }


// toolNamed casts a table index straight to this enum, so the order has to match toolNames. The
// static_assert below compares counts only and would not notice two swapped entries.
enum class Tool { readFile, listDirectory, search, editFile, runShell, webSearch, webFetch };

// Each tool's name, in the order of ToolOperation::Value (name() reads it by the value's index).
constexpr auto toolNames = std::to_array<std::string_view>({
    "read_file", "list_directory", "search", "edit_file", "run_shell", "web_search", "web_fetch",
});
static_assert(toolNames.size() == std::variant_size_v<ToolOperation::Value>, "a name for every tool");

std::optional<Tool> toolNamed(std::string_view name)
{
    for (std::size_t i = 0; i < toolNames.size(); ++i)
        if (toolNames[i] == name)
            return static_cast<Tool>(i);
    return std::nullopt;
}

} // namespace

Result<ToolOperation> ToolOperation::parse(const ToolCall& call)
{
    if (call.type != "function")
        return invalid();
    if (call.id.empty() || call.id.size() > maxCallIdBytes)
        return invalid();
    // The size is tested before decoding, so the JSON parser never sees more than 65,536 bytes
    // from a call.
    if (call.function.arguments.size() > maxArgumentsBytes)
        return invalid();

    // Decoding covers the members of all the tools, so a read_file call with a numeric url fails
    // here with the reader's error, before the unknown-member check of its own case could refuse
    // it.
    QM_TRY(Arguments arguments, Arguments::decode(call.function.arguments));

    // The range applies to every tool before its name is looked up; without the members, 0 and 100
    // pass. A limit of 32,768 passes here, yet list_directory and search then refuse anything
    // above 1,000.
    const std::int64_t offset = arguments.offset.value_or(defaultOffset);
    const std::int64_t limit = arguments.limit.value_or(defaultLimit);
    if (offset < 0 || offset > maxOffset || limit < 1 || limit > maxLimit)
        return invalid();

    const auto tool = toolNamed(call.function.name);
    if (!tool)
        return invalid();

    switch (*tool) {
    case Tool::readFile:
        if (!arguments.onlyHas({"path", "offset", "limit"}) || !arguments.has({"path"}))
            return invalid();
        if (!arguments.path || arguments.path->empty())
            return invalid();
        return ToolOperation{ReadFile{*arguments.path, offset, limit}};

    case Tool::listDirectory:
        if (!arguments.onlyHas({"path", "offset", "limit"}) || !arguments.has({"path"}))
            return invalid();
        // Unlike in read_file, an empty path is accepted here, and in search as well; only a path
        // without a value is refused.
        if (!arguments.path || limit > maxListingLimit)
            return invalid();
        return ToolOperation{ListDirectory{*arguments.path, offset, limit}};

    case Tool::search:
        if (!arguments.onlyHas({"path", "query", "offset", "limit"}) || !arguments.has({"path", "query"}))
            return invalid();
        if (!arguments.path || !arguments.query || arguments.query->empty()
            || arguments.query->size() > maxSearchQueryBytes || limit > maxListingLimit)
            return invalid();
        return ToolOperation{Search{*arguments.path, *arguments.query, offset, limit}};

    case Tool::editFile:
        if (!arguments.onlyHas({"path", "expected_hash", "content", "create"})
            || !arguments.has({"path", "content", "create"}))
            return invalid();
        // Empty content is valid, while a NUL anywhere in it is refused. create has no default:
        // the call has to say which of the two edits it means.
        if (!arguments.path || arguments.path->empty() || !arguments.content || hasNul(*arguments.content)
            || !arguments.create)
            return invalid();
        // A new file has no earlier content to match, so a hash together with create is refused. A
        // replacement needs one of exactly 64 characters, the length of a SHA-256 in hex.
        if (*arguments.create) {
            if (arguments.expectedHash)
                return invalid();
        } else if (!arguments.expectedHash
                   || utf8::characterCount(*arguments.expectedHash) != expectedHashCharacters) {
            return invalid();
        }
        return ToolOperation{EditFile{*arguments.path, arguments.expectedHash, *arguments.content, *arguments.create}};

    case Tool::runShell:
        if (!arguments.onlyHas({"command", "cwd"}) || !arguments.has({"command", "cwd"}))
            return invalid();
        // An empty cwd passes here, an empty command does not. A NUL would cut either one short
        // wherever it is read as a C string.
        if (!arguments.command || arguments.command->empty() || hasNul(*arguments.command) || !arguments.cwd
            || hasNul(*arguments.cwd))
            return invalid();
        return ToolOperation{RunShell{*arguments.command, *arguments.cwd}};

    case Tool::webSearch:
        if (!arguments.onlyHas({"query"}) || !arguments.has({"query"}))
            return invalid();
        if (!arguments.query || utf8::isBlank(*arguments.query) || arguments.query->size() > maxWebTextBytes
            || hasNul(*arguments.query))
            return invalid();
        return ToolOperation{WebSearch{*arguments.query}};

    case Tool::webFetch:
        if (!arguments.onlyHas({"url"}) || !arguments.has({"url"}))
            return invalid();
        if (!arguments.url || arguments.url->empty() || arguments.url->size() > maxWebTextBytes
            || hasNul(*arguments.url))
            return invalid();
        return ToolOperation{WebFetch{*arguments.url}};
    }
    return invalid();
}

std::string_view ToolOperation::name() const { return toolNames[value.index()]; }

// The reference points into value, so it is valid only while this operation lives and value is not
// reassigned. The last branch serves the four shapes with a path.
const std::string& ToolOperation::target() const
{
    return std::visit(
        [](const auto& operation) -> const std::string& {
            using T = std::decay_t<decltype(operation)>;
            if constexpr (std::is_same_v<T, RunShell>)
                return operation.cwd;
            else if constexpr (std::is_same_v<T, WebSearch>)
                return operation.query;
            else if constexpr (std::is_same_v<T, WebFetch>)
                return operation.url;
            else
                return operation.path;
        },
        value);
}

bool ToolOperation::isLocalRead() const
{
    return std::holds_alternative<ReadFile>(value) || std::holds_alternative<ListDirectory>(value)
        || std::holds_alternative<Search>(value);
}

// A shell command counts as a mutation whatever its text, which isn't looked at. Together with
// isLocalRead and isWeb this puts each of the seven shapes in exactly one group.
bool ToolOperation::isMutation() const
{
    return std::holds_alternative<EditFile>(value) || std::holds_alternative<RunShell>(value);
}

bool ToolOperation::isWeb() const
{
    return std::holds_alternative<WebSearch>(value) || std::holds_alternative<WebFetch>(value);
}

} // namespace qm
