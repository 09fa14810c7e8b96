#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Shows a decimal US-dollar amount from the service without ever turning it into a binary float.
struct USDFormatting {
    // "-?[0-9]+(\.[0-9]{1,6})?" only; anything else gives nullopt. One dollar or more is truncated to
    // cents (never rounded) unless `precise`; under one dollar up to six decimals are kept. Trailing zeros
    // go, at least two decimals stay, whole dollars are grouped by ",". Independent of the locale.
    static std::optional<std::string> display(std::string_view amount, bool precise = false);
};

} // namespace qm
