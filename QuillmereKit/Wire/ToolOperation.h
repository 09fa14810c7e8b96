#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/ToolCall.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

// Fails with HarnessError::invalidArguments when `value` is an object with a member outside `allowed`;
// a value that is not an object is a DecodingError. Member values are not looked at.
Result<void> rejectUnknownFields(const Json& value, std::initializer_list<std::string_view> allowed);

// One validated tool call: exactly one of the seven tool shapes, with bounded arguments. `parse` is the
// single definition of a valid tool call for the whole library.
struct ToolOperation {
    struct ReadFile {
        std::string path;
        std::int64_t offset = 0;
        std::int64_t limit = 100;
        bool operator==(const ReadFile&) const = default;
    };
    struct ListDirectory {
        std::string path;
        std::int64_t offset = 0;
        std::int64_t limit = 100;
        bool operator==(const ListDirectory&) const = default;
    };
    struct Search {
        std::string path;
        std::string query;
        std::int64_t offset = 0;
        std::int64_t limit = 100;
        bool operator==(const Search&) const = default;
    };
    struct EditFile {
        std::string path;
        std::optional<std::string> expectedHash;
        std::string content;
        bool create = false;
        bool operator==(const EditFile&) const = default;
    };
    struct RunShell {
        std::string command;
        std::string cwd;
        bool operator==(const RunShell&) const = default;
    };
    struct WebSearch {
        std::string query;
        bool operator==(const WebSearch&) const = default;
    };
    struct WebFetch {
        std::string url;
        bool operator==(const WebFetch&) const = default;
    };

    using Value = std::variant<ReadFile, ListDirectory, Search, EditFile, RunShell, WebSearch, WebFetch>;

    static constexpr std::size_t maxCallIdBytes = 200;
    static constexpr std::size_t maxArgumentsBytes = 65'536;
    static constexpr std::int64_t defaultOffset = 0;
    static constexpr std::int64_t defaultLimit = 100;
    static constexpr std::int64_t maxOffset = 10'000'000;
    static constexpr std::int64_t maxLimit = 32'768;
    static constexpr std::int64_t maxListingLimit = 1'000; // list_directory and search
    static constexpr std::size_t maxSearchQueryBytes = 1'024;
    static constexpr std::size_t expectedHashCharacters = 64;
    static constexpr std::size_t maxWebTextBytes = 8'192; // web_search query and web_fetch url

    Value value;

    // Parses and validates a call without side effects. Refusals are HarnessError::invalidArguments;
    // arguments that are not JSON, not an object, or hold a known member of the wrong JSON type fail with
    // the DecodingError of the reader.
    static Result<ToolOperation> parse(const ToolCall& call);

    std::string_view name() const;
    // The path, working folder, query or address the operation acts on.
    const std::string& target() const;
    bool isLocalRead() const;
    bool isMutation() const;
    bool isWeb() const;

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    bool operator==(const ToolOperation&) const = default;
};

} // namespace qm
