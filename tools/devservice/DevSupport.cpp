/*
 * Produces the identifiers, text encodings and HTML pages that the request handlers put into their
 * answers. Random bytes from OpenSSL become either unpadded base64url text or a UUID, and a
 * SHA-256 digest takes the same base64url path to become a PKCE challenge. The page builders share
 * one HTML frame, which escapes its title but takes the body as finished markup, so escaping
 * inside the body is the builders' task. Nothing here keeps state between calls, so connection
 * threads may run these functions side by side.
 */
#include "DevSupport.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace qmdev {

// Encodes without "=" padding: three bytes give four characters, a remainder of one byte gives two
// and a remainder of two gives three. The single byte 0xFF becomes "_w".
std::string base64Url(const unsigned char* bytes, std::size_t count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Exact length, rounded up: 1 byte gives 2, 2 give 3, 3 give 4 and a 32-byte digest gives 43.
    out.reserve((count * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (count - i == 1) {
        const unsigned v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (count - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

static std::vector<unsigned char> randomBytes(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    // Failure throws rather than returning the zero-filled buffer; State::serve turns the
    // exception into a 500 answer.
    if (RAND_bytes(bytes.data(), int(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

std::string randomBase64Url(std::size_t byteCount)
{
    const auto bytes = randomBytes(byteCount);
    return base64Url(bytes.data(), bytes.size());
}

std::string randomUuid()
{
    auto bytes = randomBytes(16);
    // The high half of byte 6 becomes version 4 and the top two bits of byte 8 become the variant
    // 10, so 0xAB turns into 0x4B and 0xFF into 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    // 36 characters and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Checks only length, hyphen positions and hex digits; the version and variant digits may hold any
// value.
std::optional<std::string> canonicalUuid(const std::string& text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            out[i] = char(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

// The result has 43 characters, the length authorizePage demands of a challenge.
std::string s256Challenge(const std::string& verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64Url(digest, sizeof digest);
}

// Empty text passes, so a caller that needs content must check the length as well.
bool isBase64Url(const std::string& text)
{
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '-' || c == '_'))
            return false;
    return true;
}

bool isPkceVerifier(const std::string& text)
{
    if (text.size() < 43 || text.size() > 128)
        return false;
    for (unsigned char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
              || c == '_' || c == '~'))
            return false;
    return true;
}

std::string percentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". The unsigned type keeps c >> 4 within 0
    // to 15 as an index into hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Both quote characters are replaced too, so the result also fits inside a quoted attribute, as
// redirectPage needs.
std::string htmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string rfc3339(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(millis / 1000);
    std::tm utc{};
    // gmtime_r fills the caller's own struct; gmtime would share one buffer among the connection
    // threads.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis % 1000));
    return text;
}

// Uses integers throughout, so no amount is rounded. For 5000 the fraction "5000" is padded to
// "005000" and trimmed to "005", giving "0.005".
std::string dollars(std::uint64_t microUSD)
{
    std::string fraction = std::to_string(microUSD % 1'000'000);
    fraction.insert(0, 6 - fraction.size(), '0');
    while (fraction.size() > 2 && fraction.back() == '0')
        fraction.pop_back();
    return std::to_string(microUSD / 1'000'000) + "." + fraction;
}

static std::string page(const std::string& title, const std::string& body)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title)
           + "</title><style>body{font-family:sans-serif;max-width:32em;margin:4em auto;}"
             "a.button{display:inline-block;padding:.5em 1.2em;margin-right:1em;border-radius:6px;"
             "background:#4b3fbf;color:#fff;text-decoration:none}a.secondary{background:#777}</style></head>\n<body>\n"
           + body + "\n</body></html>\n";
}

// Only the email is escaped. The request id goes in as it is, so it must come from an alphabet
// without HTML or URL special characters, as randomBase64Url provides.
std::string signInPage(const std::string& requestId, const std::string& email)
{
    return page("Sign in to Quillmere",
                "<h1>Sign in to Quillmere</h1>\n<p>Development service. You will be signed in as <strong>"
                    + htmlEscape(email) + "</strong>.</p>\n<p><a class=\"button\" id=\"approve\" href=\"/desktop/authorize/approve?request="
                    + requestId + "\">Sign in</a>\n<a class=\"button secondary\" id=\"deny\" href=\"/desktop/authorize/deny?request="
                    + requestId + "\">Cancel</a></p>");
}

std::string signInErrorPage(const std::string& message)
{
    return page("Sign-in failed", "<h1>Sign-in failed</h1>\n<p>" + htmlEscape(message) + "</p>");
}

// Escaping matters for the link: the "&" between the callback's parameters must appear as "&amp;"
// in the attribute.
std::string redirectPage(const std::string& location)
{
    return page("Returning to Quillmere", "<p>Returning to Quillmere. If nothing happens, <a id=\"callback\" href=\""
                                              + htmlEscape(location) + "\">open Quillmere</a>.</p>");
}

} // namespace qmdev
