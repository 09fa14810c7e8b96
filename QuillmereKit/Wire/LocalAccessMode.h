#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qm {

// How much a chat may do on this computer. Never stored: every chat starts in `off`.
enum class LocalAccessMode { off, askEveryTime, readOnlyWorkspace, fullAccess };

inline constexpr std::array<LocalAccessMode, 4> allLocalAccessModes = {
    LocalAccessMode::off, LocalAccessMode::askEveryTime, LocalAccessMode::readOnlyWorkspace,
    LocalAccessMode::fullAccess};

constexpr std::string_view rawValue(LocalAccessMode mode)
{
    switch (mode) {
    case LocalAccessMode::off: return "off";
    case LocalAccessMode::askEveryTime: return "askEveryTime";
    case LocalAccessMode::readOnlyWorkspace: return "readOnlyWorkspace";
    case LocalAccessMode::fullAccess: return "fullAccess";
    }
    return "off";
}

// Exact, case-sensitive raw values only.
constexpr std::optional<LocalAccessMode> localAccessMode(std::string_view raw)
{
    for (LocalAccessMode mode : allLocalAccessModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace qm
