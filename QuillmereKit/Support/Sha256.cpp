/*
 * Hashes bytes with OpenSSL's one-call digest and can spell the result as hexadecimal. The text
 * form is built on the raw one, so a failed hash ends the process in both.
 */
#include "QuillmereKit/Support/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace qm {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        std::abort(); // the digest is part of every record's identity: never return a wrong one
    return digest;
}

std::string sha256Hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = sha256(bytes);
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High four bits first: 0x0A becomes "0a", two digits for every byte.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace qm
