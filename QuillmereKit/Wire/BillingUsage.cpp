/*
 * Decodes a billing record and words it as a notice for the user. The state drives both: its text
 * must be one of the known names, and it then selects the sentence that summary returns.
 */
#include "QuillmereKit/Wire/BillingUsage.h"

namespace qm {

std::string_view BillingUsage::stateName(State state)
{
    switch (state) {
    case State::settled: return "settled";
    case State::unresolved: return "unresolved";
    case State::released: return "released";
    }
    return "settled";
}

std::optional<BillingUsage::State> BillingUsage::stateNamed(std::string_view name)
{
    // Searches by way of stateName, so the spellings live in one place. A new state must also be
    // added to this list, or its name will not decode.
    for (State state : {State::settled, State::unresolved, State::released})
        if (stateName(state) == name)
            return state;
    return std::nullopt;
}

Result<BillingUsage> BillingUsage::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "billing"));
    BillingUsage usage;
    QM_TRY(usage.promptTokens, reader.optionalUInt64("prompt_tokens"));
    QM_TRY(usage.completionTokens, reader.optionalUInt64("completion_tokens"));
    QM_TRY(usage.chargedUSD, reader.optionalString("charged_usd"));
    QM_TRY(const std::string stateText, reader.string("state"));
    // Unknown text is refused; otherwise the record would keep its default state, settled, and
    // read as a finished charge.
    const auto state = stateNamed(stateText);
    if (!state)
        return decodingError("billing.state", "unknown state");
    usage.state = *state;
    return usage;
}

std::string BillingUsage::summary() const
{
    switch (state) {
    case State::settled:
        // Settled without an amount gets its own wording, so no figure is invented. With "0.02"
        // the result is "Charged $0.02".
        if (chargedUSD)
            return "Charged $" + *chargedUSD;
        return "Charge confirmation not received; see Activity.";
    case State::unresolved: return "Usage pending; not charged unless confirmed";
    case State::released: return "No charge. Credit reservation released.";
    }
    return {};
}

} // namespace qm
