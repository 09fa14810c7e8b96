#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <string>

namespace qm {

// One function call the model asked for. The arguments stay JSON text here; only ToolOperation::parse
// reads them.
struct ToolCall {
    struct Function {
        std::string name;
        std::string arguments;

        // Strict: members other than "name" and "arguments" are HarnessError::invalidArguments.
        static Result<Function> fromJson(const Json& value);
        Json toJson() const;
        bool operator==(const Function&) const = default;
    };

    ToolCall() = default;
    ToolCall(std::string callId, std::string name, std::string arguments)
        : id(std::move(callId)), function{std::move(name), std::move(arguments)}
    {
    }

    std::string id;
    std::string type = "function"; // any string is kept when decoding; parsing refuses all but "function"
    Function function;

    // Strict: members other than "id", "type" and "function" are HarnessError::invalidArguments.
    static Result<ToolCall> fromJson(const Json& value);
    Json toJson() const;
    bool operator==(const ToolCall&) const = default;
};

} // namespace qm
