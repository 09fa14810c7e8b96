/*
 * Adds up charges as whole micro-dollars, so that no binary fraction can creep in. append judges a
 * billing record by its state, has parseMicroUSD turn the settled amount into an integer, and adds
 * it to microUSD; chargedUSD prints the total as a decimal. Each step that could pass 64 bits is
 * tested before it is taken, which keeps a refused record from touching the total.
 */
#include "QuillmereKit/Tools/RoundCharges.h"

#include "QuillmereKit/Wire/HarnessError.h"

#include <algorithm>
#include <limits>

namespace qm {

namespace {

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::uint64_t> RoundCharges::parseMicroUSD(std::string_view amount)
{
    const auto point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    std::string_view fraction;
    if (point != std::string_view::npos) {
        fraction = amount.substr(point + 1);
        if (fraction.empty() || fraction.size() > 6 || !allDigits(fraction)) // also refuses a second "."
            return std::nullopt;
    }
    if (whole.empty() || !allDigits(whole))
        return std::nullopt;

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t dollars = 0;
    for (char c : whole) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The bound dollars * 10 + digit <= max, rearranged so that the test itself cannot wrap.
        if (dollars > (max - digit) / 10)
            return std::nullopt;
        dollars = dollars * 10 + digit;
    }
    std::uint64_t micros = 0;
    // Places not written count as zeros: "2.5" gives 500000 and "2.05" gives 50000.
    for (std::size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);

    if (dollars > (max - micros) / 1'000'000)
        return std::nullopt;
    return dollars * 1'000'000 + micros;
}

Result<void> RoundCharges::append(const std::optional<BillingUsage>& billing)
{
    const auto refuse = [this]() -> Result<void> {
        pending = true;
        return HarnessError(HarnessError::Code::billingPending);
    };
    if (!billing)
        return refuse();
    switch (billing->state) {
    case BillingUsage::State::released: return {};
    case BillingUsage::State::unresolved: return refuse();
    case BillingUsage::State::settled: break;
    }
    if (!billing->chargedUSD)
        return refuse();
    const auto amount = parseMicroUSD(*billing->chargedUSD);
    if (!amount || *amount > std::numeric_limits<std::uint64_t>::max() - microUSD)
        return refuse();
    microUSD += *amount;
    return {};
}

std::string RoundCharges::chargedUSD() const
{
    std::string micros = std::to_string(microUSD % 1'000'000);
    // Restores the zeros to_string leaves out: 1000005 has the remainder 5, so five zeros go in
    // front and the result is 1.000005.
    micros.insert(0, 6 - micros.size(), '0');
    return std::to_string(microUSD / 1'000'000) + "." + micros;
}

} // namespace qm
