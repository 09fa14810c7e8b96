#pragma once

#include <optional>
#include <string_view>

namespace qm::markdown {

// The UTF-8 text of an HTML5 named character reference, given its name without "&" and ";".
std::optional<std::string_view> namedCharacter(std::string_view name);

} // namespace qm::markdown
