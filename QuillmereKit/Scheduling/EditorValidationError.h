#pragma once

#include <string>

namespace qm {

// A refusal of an editor draft: one sentence and the input it belongs under, so an editor can show
// it in place.
struct EditorValidationError {
    enum class Field { name, instructions, prompt, agent, model, temperature, schedule };

    EditorValidationError(Field field, std::string message) : field(field), message(std::move(message)) {}

    Field field;
    std::string message;

    std::string description() const { return message; }
    friend bool operator==(const EditorValidationError&, const EditorValidationError&) = default;
};

} // namespace qm
