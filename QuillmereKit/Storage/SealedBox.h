#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::SealedBox {

constexpr std::size_t keyBytes = 32;
constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;
constexpr std::size_t overheadBytes = nonceBytes + tagBytes;

// AES-256-GCM with a fresh random nonce: nonce ‖ ciphertext ‖ tag, always `overheadBytes` longer
// than the plaintext. Nothing when the key is not 32 bytes or the cipher fails.
std::optional<std::string> seal(std::string_view key, std::string_view plaintext, std::string_view associatedData);

// The plaintext of a box sealed with this key and associated data; nothing for any other input,
// however short, long or altered.
std::optional<std::string> open(std::string_view key, std::string_view box, std::string_view associatedData);

} // namespace qm::SealedBox
