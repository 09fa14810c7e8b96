#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A 128-bit identifier, written as upper-case canonical 8-4-4-4-12 text.
class Uuid {
public:
    Uuid() = default; // all zero
    static Uuid random(); // version 4

    // Canonical 8-4-4-4-12 hexadecimal text in either letter case; nothing else (no braces, no URN).
    static std::optional<Uuid> parse(std::string_view text);
    // The same, but only the upper-case form this system writes into paths.
    static std::optional<Uuid> parseUpperCase(std::string_view text);

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace qm

template <>
struct std::hash<qm::Uuid> {
    std::size_t operator()(const qm::Uuid& uuid) const noexcept
    {
        std::size_t hash = 0;
        for (auto byte : uuid.bytes())
            hash = hash * 131 + byte;
        return hash;
    }
};
