#pragma once

#include "QuillmereKit/Support/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Keys keep the order they were written in, so encoders control the exact bytes.
using Json = nlohmann::ordered_json;

enum class JsonSlashes { plain, escaped };    // escaped writes "/" as "\/", as the service's peers expect
enum class JsonKeys { asWritten, sorted };

// How deep arrays and objects may nest in a parsed text.
inline constexpr std::size_t maxJsonNesting = 512;

// Parses one complete JSON text, in time linear in its size. Invalid JSON, invalid UTF-8, trailing
// bytes, nesting deeper than maxJsonNesting and an object that repeats a key are errors: every
// reader refuses a repeated key, so no two readers of one text can take different values from it.
Result<Json> parseJson(std::string_view text);

// Compact encoding. Refuses NaN and infinity anywhere in the value (never writes them as null);
// whole-number doubles that fit a signed 64-bit integer are written as integers ("1", not "1.0";
// "10000000000000000", not "1e+16"); larger ones keep the shortest double form ("1e+19").
Result<std::string> encodeJson(const Json& value, JsonSlashes slashes = JsonSlashes::escaped,
                               JsonKeys keys = JsonKeys::asWritten);

// The byte count of encodeJson(value) in its default form, without building the text.
Result<std::size_t> encodedJsonSize(const Json& value);

// Strict typed reads of one JSON value. A wrong kind, a fraction where a whole number is due or a
// number out of range is a DecodingError naming `what`.
Result<std::string> readString(const Json& value, std::string_view what);
Result<bool> readBool(const Json& value, std::string_view what);
Result<std::int64_t> readInt64(const Json& value, std::string_view what);
Result<std::uint64_t> readUInt64(const Json& value, std::string_view what);
Result<double> readDouble(const Json& value, std::string_view what);

// Reads the members of one JSON object. Required reads fail on an absent or null member;
// optional reads give nullopt for both. Unknown members are ignored unless the caller checks.
class JsonObjectReader {
public:
    static Result<JsonObjectReader> from(const Json& value, std::string_view what = "object");

    bool contains(std::string_view key) const;
    // Present and not null.
    bool hasValue(std::string_view key) const;
    const Json* find(std::string_view key) const;

    Result<const Json*> required(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optionalString(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optionalBoolean(std::string_view key) const;
    Result<std::int64_t> int64(std::string_view key) const;
    Result<std::optional<std::int64_t>> optionalInt64(std::string_view key) const;
    Result<std::uint64_t> uint64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optionalUInt64(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optionalNumber(std::string_view key) const;
    Result<const Json*> object(std::string_view key) const;
    Result<const Json*> array(std::string_view key) const;
    Result<std::optional<const Json*>> optionalObject(std::string_view key) const;
    Result<std::optional<const Json*>> optionalArray(std::string_view key) const;

    const Json& json() const { return *m_object; }

private:
    explicit JsonObjectReader(const Json* object, std::string what) : m_object(object), m_what(std::move(what)) {}
    std::string path(std::string_view key) const;
    const Json* m_object;
    std::string m_what;
};

DecodingError decodingError(std::string_view what, std::string_view problem);

} // namespace qm
