#pragma once

#include "QuillmereKit/Wire/BillingUsage.h"
#include "QuillmereKit/Wire/TokenUsage.h"
#include "QuillmereKit/Wire/ToolCall.h"

#include <string>
#include <variant>
#include <vector>

namespace qm {

// One decoded event of the chat stream, in the order the decoder hands them to the caller.
struct ChatStreamEvent {
    enum class Kind { text, toolCalls, finish, billing, usage, done };

    struct Text {
        std::string text; // never empty
        bool operator==(const Text&) const = default;
    };
    struct ToolCalls {
        std::vector<ToolCall> calls; // the round's completed calls, in call-index order
        bool operator==(const ToolCalls&) const = default;
    };
    struct Finish {
        std::string reason;
        bool operator==(const Finish&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };

    // Alternatives in the order of Kind.
    using Payload = std::variant<Text, ToolCalls, Finish, BillingUsage, TokenUsage, Done>;
    Payload payload;

    static ChatStreamEvent text(std::string piece) { return {Text{std::move(piece)}}; }
    static ChatStreamEvent toolCalls(std::vector<ToolCall> calls) { return {ToolCalls{std::move(calls)}}; }
    static ChatStreamEvent finish(std::string reason) { return {Finish{std::move(reason)}}; }
    static ChatStreamEvent billing(BillingUsage record) { return {std::move(record)}; }
    static ChatStreamEvent usage(TokenUsage counts) { return {counts}; }
    static ChatStreamEvent done() { return {Done{}}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&payload); }

    bool operator==(const ChatStreamEvent&) const = default;
};

} // namespace qm
