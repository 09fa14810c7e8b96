#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequences.
bool isValid(std::string_view bytes);

// The code points of strictly valid UTF-8, or nullopt.
std::optional<std::u32string> decode(std::string_view bytes);
// The code point that starts at `i`, advancing `i` past it; nullopt (and `i` unchanged) when the bytes
// there are not a well-formed sequence. `i` must be inside `bytes`.
std::optional<char32_t> decodeAt(std::string_view bytes, std::size_t& i);
// True when every byte is below 0x80.
bool isAscii(std::string_view bytes);
void append(std::string& out, char32_t codePoint);
std::string encode(std::u32string_view codePoints);

// Any bytes made valid: each maximal ill-formed subpart becomes one U+FFFD (the Unicode
// recommended practice), so a character cut at either edge of a slice becomes replacement
// characters and valid text is returned unchanged.
std::string repaired(std::string_view bytes);

// The longest prefix of at most `maxBytes` bytes that ends on a code-point boundary.
std::string_view prefix(std::string_view validUtf8, std::size_t maxBytes);

// Conversions at the Qt boundary. `toQString` expects valid UTF-8.
QString toQString(std::string_view validUtf8);
std::string fromQString(const QString& text);

// Unicode white space and line breaks: the space separators (Zs), tab, U+000A to U+000D, U+0085,
// U+2028 and U+2029.
bool isWhiteSpaceOrNewline(char32_t codePoint);
// Unicode categories Cc and Cf: controls, and invisible format characters (zero width space,
// joiners, bidirectional controls, the byte-order mark) that can hide what a name or text says.
bool isControlOrFormat(char32_t codePoint);
// True when the text holds nothing but white space and line breaks (the empty text included);
// false for text that is not valid UTF-8.
bool isBlank(std::string_view bytes);
// The text without white space and line breaks at either end.
std::string_view trimmed(std::string_view validUtf8);

// Unicode Normalization Form C, used before comparing names.
std::string nfc(std::string_view validUtf8);

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view validUtf8);
// The first `maxCharacters` user-perceived characters; a shorter text whole.
std::string_view characterPrefix(std::string_view validUtf8, std::size_t maxCharacters);

} // namespace qm::utf8
