#pragma once

#include "QuillmereKit/Scheduling/Agent.h"
#include "QuillmereKit/Support/Result.h"

#include <cstddef>
#include <vector>

namespace qm {

// One account's list of agents.
class AgentStore {
public:
    static constexpr std::size_t maxAgents = 100;
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxModelBytes = 256;
    static constexpr std::size_t maxInstructionsBytes = 16'384;
    static constexpr double maxTemperature = 2.0;

    // The list's limits (each LocalPrivacyError::invalidRecord): at most 100 agents with unique
    // identifiers; per agent a name that is not blank and at most 800 bytes, a model of 1 to 256
    // bytes (not trimmed), at most 16 KiB of instructions, no temperature or a finite one from 0 to 2.
    static Result<void> validate(const std::vector<Agent>& agents);

    // Replaces the first agent with the same identifier in place, or appends.
    static void insert(const Agent& agent, std::vector<Agent>& list);
};

} // namespace qm
