#pragma once

// Small helpers of the development service: random identifiers, the PKCE transformation, text
// formats and the sign-in pages.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qmdev {

std::string base64Url(const unsigned char* bytes, std::size_t count);
std::string randomBase64Url(std::size_t byteCount);
std::string randomUuid(); // upper-case canonical text
// The canonical upper-case form of a UUID written in either case; none for anything else.
std::optional<std::string> canonicalUuid(const std::string& text);
// base64url(SHA-256(verifier)), the S256 code challenge.
std::string s256Challenge(const std::string& verifier);
bool isBase64Url(const std::string& text);
// 43 to 128 characters of A-Z a-z 0-9 "-" "." "_" "~".
bool isPkceVerifier(const std::string& text);
std::string percentEncode(const std::string& text);
std::string htmlEscape(const std::string& text);
// "2024-05-01T12:00:00.123Z"
std::string rfc3339(std::chrono::system_clock::time_point time);
// Micro-dollars as decimal dollars with at least two decimals: "25.00", "0.000123".
std::string dollars(std::uint64_t microUSD);

std::string signInPage(const std::string& requestId, const std::string& email);
std::string signInErrorPage(const std::string& message);
std::string redirectPage(const std::string& location);

} // namespace qmdev
