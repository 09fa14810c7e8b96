#include "QuillmereKit/Support/Uuid.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace qm {

Uuid Uuid::random()
{
    Uuid uuid;
    if (RAND_bytes(uuid.m_bytes.data(), static_cast<int>(uuid.m_bytes.size())) != 1)
        std::abort(); // no usable randomness: identifiers could collide
    uuid.m_bytes[6] = static_cast<std::uint8_t>((uuid.m_bytes[6] & 0x0F) | 0x40);
    uuid.m_bytes[8] = static_cast<std::uint8_t>((uuid.m_bytes[8] & 0x3F) | 0x80);
    return uuid;
}

namespace {
int hexValue(char c, bool allowLower)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (allowLower && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<Uuid> parseCanonical(std::string_view text, bool allowLower, std::array<std::uint8_t, 16>& bytes)
{
    if (text.size() != 36)
        return std::nullopt;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i], allowLower);
        const int low = hexValue(text[i + 1], allowLower);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid();
}
} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    Uuid uuid;
    if (!parseCanonical(text, true, uuid.m_bytes))
        return std::nullopt;
    return uuid;
}

std::optional<Uuid> Uuid::parseUpperCase(std::string_view text)
{
    Uuid uuid;
    if (!parseCanonical(text, false, uuid.m_bytes))
        return std::nullopt;
    return uuid;
}

std::string Uuid::toString() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[m_bytes[i] >> 4];
        text += digits[m_bytes[i] & 0x0F];
    }
    return text;
}

} // namespace qm
