#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Agent.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

struct CatalogModel;

// The editable state of one agent while its editor is open. The temperature is text, so the user
// can type freely; validated() turns the draft into an Agent or the first EditorValidationError.
struct AgentDraft {
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxInstructionsBytes = 16'384;
    static constexpr double maxTemperature = 2.0;

    Uuid id;
    std::string name;
    std::string instructions;
    std::string model;
    std::optional<Uuid> projectID;
    std::string temperature; // blank means no temperature

    // A new agent (random id, `defaultModel`) when `agent` is absent, else a copy of `agent`, whose
    // temperature becomes its shortest round-trip text ("1.0", "0.7", "1e-05").
    AgentDraft(const std::optional<Agent>& agent, const std::string& defaultModel);

    // Checks in this order, stopping at the first failure: a name that is not blank, instructions
    // that are not blank, an available catalog model, at most 800 name bytes (trimmed), 16 KiB of
    // instructions (as typed), a blank temperature or one from 0 to 2. The name is stored trimmed,
    // the instructions and model as typed. Changes nothing.
    Result<Agent> validated(const std::vector<CatalogModel>& models) const;

    // The text an agent's temperature opens with.
    static std::string temperatureText(double temperature);
    // A temperature typed by the user: C-locale floating-point syntax (decimal or hexadecimal, the whole
    // text), finite, from 0 to 2; nullopt otherwise.
    static std::optional<double> parseTemperature(std::string_view text);

    friend bool operator==(const AgentDraft&, const AgentDraft&) = default;
};

// Whether some catalog entry has this identifier and is available now (a later available duplicate counts).
bool isAvailableModel(const std::vector<CatalogModel>& models, const std::string& id);

} // namespace qm
