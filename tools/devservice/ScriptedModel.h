#pragma once

// The development service's model: turns a chat request (or a scripted round) into the exact
// server-sent events of one inference round.

#include "DevService.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmdev {

// The events of one round, each a complete block of the event stream, and how to deliver them.
struct StreamPlan {
    std::vector<std::string> events;
    std::size_t next = 0;
    std::optional<std::size_t> disconnectAfterEvents;
    bool holdOpen = false;
    bool deliberateClose = false;
    std::uint64_t chargedMicroUSD = 0;
};

// The built-in deterministic model's answer to a request (rules in README.md).
ChatRound builtInRound(const nlohmann::ordered_json& request);

StreamPlan planRound(const ChatRound& round, const std::string& model, std::uint64_t sequence,
                     const nlohmann::ordered_json& request);

} // namespace qmdev
