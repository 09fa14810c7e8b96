/*
 * Turns an agent into the editable state of a form and back again. The constructor fills the draft
 * from an existing agent or with defaults, and validated() checks the fields and builds the Agent
 * from them. temperatureText() and parseTemperature() convert the temperature in the two
 * directions without using the process locale, so an accepted value reads back unchanged.
 */
#include "QuillmereKit/Scheduling/AgentDraft.h"

#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace qm {

AgentDraft::AgentDraft(const std::optional<Agent>& agent, const std::string& defaultModel)
{
    if (!agent) {
        // The identifier is drawn once per draft, so validating the same draft repeatedly yields
        // the same agent.
        id = Uuid::random();
        model = defaultModel;
        return;
    }
    id = agent->id;
    name = agent->name;
    instructions = agent->instructions;
    model = agent->model;
    projectID = agent->projectID;
    if (agent->temperature)
        temperature = temperatureText(*agent->temperature);
}

std::string AgentDraft::temperatureText(double value)
{
    // Non-finite values still get a text to show, but parseTemperature() refuses it.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain decimals from 0.0001 up to 2^53, with the fraction always shown; exponent form outside.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    // Without a precision, std::to_chars writes the fewest digits that read back as the same
    // double, and no terminating null. So 0.7 gives "0.7", 1.0 gives "1" and gains its ".0" below,
    // and 0.00001 gives "1e-05".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::optional<double> AgentDraft::parseTemperature(std::string_view text)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The process locale may use a decimal comma; typed numbers are read in the C locale's syntax.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (cLocale == locale_t(0))
        return std::nullopt;
    // strtod_l needs a terminated string, which a string_view does not promise.
    const std::string terminated(text);
    // strtod would skip leading white space; trimming is the caller's, anything left is refused.
    if (utf8::trimmed(terminated).size() != terminated.size())
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale);
    // The number must use up the whole text: "1.5x" stops at the x, and "abc" does not advance at
    // all.
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    // strtod_l also reads "inf" and "nan", and returns infinity for an overflow such as "1e999";
    // the finiteness test refuses them.
    if (!std::isfinite(value) || !(value >= 0.0 && value <= maxTemperature))
        return std::nullopt;
    return value;
}

bool isAvailableModel(const std::vector<CatalogModel>& models, const std::string& id)
{
    for (const CatalogModel& model : models) {
        if (model.id == id && model.available)
            return true;
    }
    return false;
}

Result<Agent> AgentDraft::validated(const std::vector<CatalogModel>& models) const
{
    using Field = EditorValidationError::Field;
    const std::string_view trimmedName = utf8::trimmed(name);
    if (trimmedName.empty())
        return EditorValidationError(Field::name, "Enter a name.");
    if (utf8::trimmed(instructions).empty())
        return EditorValidationError(Field::instructions, "Enter instructions.");
    if (!isAvailableModel(models, model))
        return EditorValidationError(Field::model, "Choose an available model.");
    if (trimmedName.size() > maxNameBytes)
        return EditorValidationError(Field::name, "Keep the name within 800 bytes.");
    if (instructions.size() > maxInstructionsBytes)
        return EditorValidationError(Field::instructions, "Keep instructions within 16 KiB.");
    std::optional<double> parsedTemperature;
    const std::string_view temperatureInput = utf8::trimmed(temperature);
    // parseTemperature() answers nullopt for empty text too, so blank input has to be set apart
    // first to mean no temperature and not an error.
    if (!temperatureInput.empty()) {
        parsedTemperature = parseTemperature(temperatureInput);
        if (!parsedTemperature)
            return EditorValidationError(Field::temperature, "Enter a temperature from 0 to 2, or leave blank.");
    }
    return Agent{id, std::string(trimmedName), instructions, model, parsedTemperature, projectID};
}

} // namespace qm
