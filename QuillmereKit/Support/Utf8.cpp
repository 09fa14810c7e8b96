/*
 * Checks, decodes, encodes, repairs and cuts UTF-8 held in byte strings. Strict decoding rests on
 * next(), which reads one sequence and moves the index only on success; validation, decoding,
 * blank tests and trimming loop around it. Repair has its own scan because it must carry on after
 * bad bytes. Normalisation and character counts go through QString and Qt's Unicode support, so
 * they work on UTF-16. The functions that shorten text return views into the caller's bytes, valid
 * only as long as those bytes are.
 */
#include "QuillmereKit/Support/Utf8.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <cstring>

namespace qm::utf8 {

namespace {

// Decodes one sequence at `i`; returns false on any ill-formed byte.
bool next(std::string_view bytes, std::size_t& i, char32_t& out)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // The index must be below the size: the lead byte is read without a bounds check, so callers
    // test for the end first.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // The lead byte's high bits give the length and its low bits start the value. E2 82 AC starts
    // with 2, then takes in 02 and 2C, six bits each, to make U+20AC.
    if ((lead & 0xE0) == 0xC0) {
        length = 2; value = lead & 0x1F; minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3; value = lead & 0x0F; minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4; value = lead & 0x07; minimum = 0x10000;
    } else {
        return false;
    }
    if (i + length > bytes.size())
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char continuation = byte(i + k);
        if ((continuation & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (continuation & 0x3F);
    }
    // `minimum` refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
    // values past U+10FFFF are no characters in UTF-8 either.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    out = value;
    i += length;
    return true;
}

// The end of the ASCII run that starts at `i`; most text is ASCII, so it is skipped eight bytes at a time.
std::size_t asciiEnd(std::string_view bytes, std::size_t i)
{
    while (i + 8 <= bytes.size()) {
        std::uint64_t word;
        // memcpy reads the word at any alignment. The mask tests the top bit of all eight bytes at
        // once, so byte order does not matter.
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0)
            break;
        i += 8;
    }
    // Finishes the last few bytes, or finds the exact non-ASCII byte within the word that stopped
    // the loop above.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

bool isValid(std::string_view bytes)
{
    std::size_t i = 0;
    char32_t ignored;
    // Each pass jumps over ASCII and then decodes one longer sequence; reaching the end, at once
    // for empty input, means valid.
    while ((i = asciiEnd(bytes, i)) < bytes.size()) {
        if (!next(bytes, i, ignored))
            return false;
    }
    return true;
}

bool isAscii(std::string_view bytes)
{
    return asciiEnd(bytes, 0) == bytes.size();
}

// Moves `i` past the sequence on success and leaves it alone on failure, so the caller must step
// on itself or stop.
std::optional<char32_t> decodeAt(std::string_view bytes, std::size_t& i)
{
    char32_t codePoint;
    if (!next(bytes, i, codePoint))
        return std::nullopt;
    return codePoint;
}

std::optional<std::u32string> decode(std::string_view bytes)
{
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room and the string never
    // regrows.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t codePoint;
        if (!next(bytes, i, codePoint))
            return std::nullopt;
        out.push_back(codePoint);
    }
    return out;
}

void append(std::string& out, char32_t c)
{
    // The value is not checked, so callers must pass a real Unicode character. U+00E9 takes the
    // two-byte branch: C0 | 3 gives C3 and 80 | 29 gives A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(std::u32string_view codePoints)
{
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints)
        append(out, c);
    return out;
}

// Copies well-formed sequences and puts one U+FFFD in place of each broken one, where a broken one
// is the longest start that could still have become valid. E2 82 41 gives one U+FFFD and then "A",
// while C0 80 gives two, since C0 can start nothing.
std::string repaired(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The well-formed ranges of the first continuation byte depend on the lead byte; the
        // others are always 80..BF.
        std::size_t length = 0;
        // The narrowed bounds shut out overlong forms after E0 and F0, surrogates after ED, and
        // values past U+10FFFF after F4.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        // Starts at 1 so that even a byte which cannot lead a sequence is consumed; otherwise the
        // outer loop would never advance.
        std::size_t taken = 1;
        if (length != 0) {
            while (taken < length && i + taken < bytes.size()) {
                const unsigned char continuation = byte(i + taken);
                const bool fits = taken == 1 ? continuation >= low && continuation <= high
                                             : (continuation & 0xC0) == 0x80;
                if (!fits)
                    break;
                ++taken;
            }
        }
        if (length != 0 && taken == length)
            out.append(bytes.substr(i, length));
        else
            out += "\xEF\xBF\xBD";
        i += taken;
    }
    return out;
}

std::string_view prefix(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // text[end] is the first byte left out. If it is a continuation byte the cut would split a
    // character, so the cut moves back to the lead byte: 61 C3 A9 cut at 2 bytes keeps only 61.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool isControlOrFormat(char32_t codePoint)
{
    const auto category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isWhiteSpaceOrNewline(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // U+200B, the zero width space, lies just past this range and does not count.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Empty text is blank; an ill-formed byte makes it not blank.
bool isBlank(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t codePoint;
        // Stops at the first other character, so a long message is not decoded whole.
        if (!next(bytes, i, codePoint) || !isWhiteSpaceOrNewline(codePoint))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        char32_t codePoint;
        if (!next(text, i, codePoint) || !isWhiteSpaceOrNewline(codePoint))
            break;
        begin = i;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // Decodes forward from the lead byte found by stepping back, and `i != end` makes sure the
        // sequence fills the gap exactly. For "a" followed by E3 80 80, end is 4, start becomes 1,
        // and U+3000 is cut off. Ill-formed bytes stop the trimming and are kept.
        std::size_t i = start;
        char32_t codePoint;
        if (!next(text, i, codePoint) || i != end || !isWhiteSpaceOrNewline(codePoint))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string fromQString(const QString& text)
{
    return text.toStdString();
}

// Composes where it can: "e" followed by U+0301 becomes the single U+00E9.
std::string nfc(std::string_view text)
{
    return fromQString(toQString(text).normalized(QString::NormalizationForm_C));
}

std::size_t characterCount(std::string_view text)
{
    const QString string = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t count = 0;
    // Starting from position 0, each step lands on the end of one grapheme, so "e" with a
    // combining accent counts once.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::string_view characterPrefix(std::string_view text, std::size_t maxCharacters)
{
    // Every character is at least one byte: a text of no more bytes than that is whole.
    if (text.size() <= maxCharacters)
        return text;
    const QString string = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype boundary = 0;
    for (std::size_t count = 0; count < maxCharacters; ++count) {
        const qsizetype following = finder.toNextBoundary();
        // The text ran out before the limit, so all of it is the prefix.
        if (following == -1)
            return text;
        boundary = following;
    }
    if (boundary >= string.size())
        return text;
    // Back from UTF-16 units to bytes: the prefix re-encoded has exactly the byte length of the original's.
    return text.substr(0, fromQString(string.left(boundary)).size());
}

} // namespace qm::utf8
