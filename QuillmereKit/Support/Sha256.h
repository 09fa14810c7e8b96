#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// SHA-256 of some bytes, as the digest and as 64 lower-case hexadecimal digits.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

} // namespace qm
