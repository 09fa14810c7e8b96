#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// A reusable assistant: instructions that become a chat's system text, a catalog model, an optional
// sampling temperature and an optional default project. Building one validates nothing; the agent
// store checks its limits and AgentDraft checks what the editor produces.
struct Agent {
    Uuid id;
    std::string name;
    std::string instructions; // may be empty
    std::string model;        // a catalog model identifier
    std::optional<double> temperature;
    std::optional<Uuid> projectID;

    // {"id", "name", "instructions", "model"[, "temperature"][, "projectID"]}: absent optionals leave
    // their key out. Decoding requires the first four, reads an absent or null optional as no value
    // and ignores other keys; identifiers are read in either letter case.
    Json toJson() const;
    static Result<Agent> fromJson(const Json& value);

    // The stored list: one JSON array of agents, in list order. One bad agent fails the whole list.
    static Json listToJson(const std::vector<Agent>& agents);
    static Result<std::vector<Agent>> listFromJson(const Json& value);

    friend bool operator==(const Agent&, const Agent&) = default;
};

} // namespace qm
