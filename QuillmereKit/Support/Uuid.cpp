/*
 * Makes version 4 identifiers from random bytes and converts them to and from 36-character text.
 * random() draws 16 bytes from a per-thread block that OpenSSL refills, then sets the version and
 * variant bits. Both parsers share one routine and differ only in whether lower-case digits pass.
 */
#include "QuillmereKit/Support/Uuid.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qm {

namespace {
// RAND_bytes costs microseconds per call and every message and turn makes an identifier, so
// each thread draws its randomness in blocks. A forked child starts over, so it never repeats
// its parent's identifiers.
struct RandomBlock {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = sizeof(bytes);
    pid_t owner = 0;
};

void randomBytes(std::uint8_t* out, std::size_t count)
{
    thread_local RandomBlock block;
    const pid_t self = getpid();
    // A new block starts with used at 4096, so the first call refills; one fill then serves 256
    // identifiers of 16 bytes. count must not exceed 4096.
    if (block.owner != self || block.used + count > block.bytes.size()) {
        if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1)
            std::abort(); // no usable randomness: identifiers could collide
        block.used = 0;
        block.owner = self;
    }
    std::memcpy(out, block.bytes.data() + block.used, count);
    // Used bytes are wiped so they cannot be read back later.
    std::memset(block.bytes.data() + block.used, 0, count);
    block.used += count;
}
} // namespace

Uuid Uuid::random()
{
    Uuid uuid;
    randomBytes(uuid.m_bytes.data(), uuid.m_bytes.size());
    // The high half of byte 6 becomes 4, the version, so 0xAB turns into 0x4B. The top two bits of
    // byte 8 become 10, the variant, so 0xFF turns into 0xBF.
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

// The result travels through `bytes`; the returned Uuid is all zero and only signals success. On
// failure `bytes` may be partly written, so callers drop it.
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
        // Hyphens before bytes 4, 6, 8 and 10 land at text offsets 8, 13, 18 and 23, where
        // parseCanonical expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[m_bytes[i] >> 4];
        text += digits[m_bytes[i] & 0x0F];
    }
    return text;
}

} // namespace qm
