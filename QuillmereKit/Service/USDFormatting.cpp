/*
 * Formats a decimal amount purely as text: sign, whole part and fraction are split, checked,
 * trimmed and joined again.
 */
#include "QuillmereKit/Service/USDFormatting.h"

#include <algorithm>

namespace qm {

namespace {
bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

std::optional<std::string> USDFormatting::display(std::string_view amount, bool precise)
{
    const bool negative = !amount.empty() && amount.front() == '-';
    if (negative)
        amount.remove_prefix(1);
    const auto point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    std::string fraction;
    if (point != std::string_view::npos) {
        const std::string_view digits = amount.substr(point + 1);
        if (!isDigits(digits) || digits.size() > 6)
            return std::nullopt;
        fraction = digits;
    }
    // Also refuses "", "-" and ".5", whose whole part is empty.
    if (!isDigits(whole))
        return std::nullopt;

    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const bool atLeastOneDollar = whole.find_first_not_of('0') != std::string_view::npos;
    // Cuts toward zero: "-1.239" gives "-$1.23", while "0.001230" keeps "00123" because its whole
    // part is zero.
    if (!precise && fraction.size() >= 3 && atLeastOneDollar)
        fraction.resize(2);
    // Pads after the trimming above: "5" gets "00" and "0.5" gets "50".
    while (fraction.size() < 2)
        fraction.push_back('0');

    std::string grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: "1234567"
        // gets one before indices 1 and 4.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(whole[i]);
    }
    return std::string(negative ? "-$" : "$") + grouped + "." + fraction;
}

} // namespace qm
