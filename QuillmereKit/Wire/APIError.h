#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The service's error object. Its message is shown as sent; type, code and param are carried, never
// interpreted.
struct APIError {
    std::string message;
    std::optional<std::string> type;
    std::optional<std::string> code;
    std::optional<std::string> param;

    // The bare error object. Unknown members are ignored.
    static Result<APIError> fromJson(const Json& value);
    // A whole answer body: a JSON object whose member "error" holds the error object.
    static Result<APIError> decode(std::string_view body);
    // The same wrapper, already parsed.
    static Result<APIError> fromWrapper(const Json& value);

    std::string description() const { return message; }
    bool operator==(const APIError&) const = default;
};

} // namespace qm
