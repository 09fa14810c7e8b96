/*
 * Splits one line into user-perceived characters and decides which block construct its trimmed
 * form can be. The Line constructor splits and trims once; the tests then work on character
 * indexes from trimmedBegin() to trimmedEnd(). A Line and the views taken from it point into the
 * caller's text, which must outlive them, while text in the results is copied. Some readings
 * overlap, such as a rule and a list item for "- - -", and the order in which a caller asks
 * decides between them.
 */
#include "QuillmereKit/Markdown/MarkdownLine.h"

#include "QuillmereKit/Support/Utf8.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cstring>
#include <limits>

namespace qm::markdown {

namespace {

// The one code point that `character` consists of, if it is a single well-formed one.
std::optional<char32_t> singleCodePoint(std::string_view character)
{
    // decodeAt moves `i` past what it decodes, so comparing `i` with the size tells a lone code
    // point from a cluster, such as a space with a combining mark.
    std::size_t i = 0;
    if (character.empty())
        return std::nullopt;
    const auto codePoint = utf8::decodeAt(character, i);
    if (!codePoint || i != character.size())
        return std::nullopt;
    return codePoint;
}

bool isWhiteSpace(std::string_view character)
{
    const auto codePoint = singleCodePoint(character);
    return codePoint && utf8::isWhiteSpaceOrNewline(*codePoint);
}

bool isAsciiDigit(std::string_view character)
{
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

} // namespace

bool isHorizontalSpace(std::string_view character)
{
    if (character.size() == 1)
        return character[0] == ' ' || character[0] == '\t';
    const auto codePoint = singleCodePoint(character);
    if (!codePoint)
        return false;
    switch (*codePoint) {
    case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return *codePoint >= 0x2000 && *codePoint <= 0x200A;
    }
}

Line::Line(std::string_view raw)
    : raw_(raw)
{
    // An ASCII line leaves bounds_ empty, which makes a character index equal its byte offset and
    // saves the segmentation.
    if (!utf8::isAscii(raw)) {
        // Ill-formed bytes count one character each (shown as U+FFFD), so every boundary maps back to a
        // byte offset exactly.
        QString text;
        text.reserve(static_cast<qsizetype>(raw.size()));
        std::vector<std::uint32_t> byteOf; // UTF-16 index -> byte offset
        byteOf.reserve(raw.size() + 1);
        for (std::size_t i = 0; i < raw.size();) {
            const std::size_t start = i;
            const auto codePoint = utf8::decodeAt(raw, i);
            if (!codePoint)
                ++i;
            const char32_t shown = codePoint ? *codePoint : char32_t(0xFFFD);
            byteOf.push_back(static_cast<std::uint32_t>(start));
            if (shown >= 0x10000) {
                // Both UTF-16 units of a code point above U+FFFF need an entry, to keep byteOf in
                // step with `text`: U+1F600 followed by "x" ends up as 0, 0, 4, 5.
                byteOf.push_back(static_cast<std::uint32_t>(start));
                text += QChar(QChar::highSurrogate(shown));
                text += QChar(QChar::lowSurrogate(shown));
            } else {
                text += QChar(static_cast<char16_t>(shown));
            }
        }
        // The finder also reports the end of the text, one past the last unit, so that index needs
        // an entry too.
        byteOf.push_back(static_cast<std::uint32_t>(raw.size()));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        bounds_.push_back(0);
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
            bounds_.push_back(byteOf[static_cast<std::size_t>(at)]);
        if (bounds_.back() != raw.size())
            bounds_.push_back(static_cast<std::uint32_t>(raw.size()));
    }
    std::size_t begin = 0;
    std::size_t end = size();
    while (begin < end && isHorizontalSpace(at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(at(end - 1)))
        --end;
    trimmedBegin_ = begin;
    trimmedEnd_ = end;
}

bool Line::containsPipe() const
{
    // In an ASCII line a byte search is exact; otherwise a "|" that carries a combining mark must
    // not count.
    if (bounds_.empty())
        return std::memchr(raw_.data(), '|', raw_.size()) != nullptr;
    for (std::size_t k = 0; k < size(); ++k) {
        if (is(k, '|'))
            return true;
    }
    return false;
}

// Measures the run of markers that opens the trimmed line: "~~~cpp" gives '~' and 3, "~~x"
// nothing. What follows the run is left to the caller, who skips `count` characters to reach it.
std::optional<Fence> fence(const Line& line)
{
    const std::size_t begin = line.trimmedBegin();
    if (line.isBlank() || !(line.is(begin, '`') || line.is(begin, '~')))
        return std::nullopt;
    const char marker = line.at(begin)[0];
    std::size_t k = begin;
    while (k < line.trimmedEnd() && line.is(k, marker))
        ++k;
    if (k - begin <= 2)
        return std::nullopt;
    return Fence{marker, k - begin};
}

bool closesFence(const Line& line, char marker, std::size_t count)
{
    // A longer run closes too: with a count of 3, "~~~~" closes and "~~~ x" does not. Counts from
    // fence() are at least 3, so a blank line can't close a code block.
    const std::size_t length = line.trimmedEnd() - line.trimmedBegin();
    if (length < count)
        return false;
    for (std::size_t k = line.trimmedBegin(); k < line.trimmedEnd(); ++k) {
        if (!line.is(k, marker))
            return false;
    }
    return true;
}

std::optional<HeadingLine> heading(const Line& line)
{
    const std::size_t begin = line.trimmedBegin();
    const std::size_t end = line.trimmedEnd();
    std::size_t k = begin;
    while (k < end && line.is(k, '#'))
        ++k;
    const std::size_t count = k - begin;
    // An ASCII space must follow the run, so "#tag", a lone "#" and "#" before a tab are no
    // headings; "## Notes" gives level 2 and "Notes".
    if (count < 1 || count > 6 || k >= end || !line.is(k, ' '))
        return std::nullopt;
    // The line is trimmed, so something other than white space follows the space: the text is never empty.
    std::size_t textBegin = k;
    while (textBegin < end && isHorizontalSpace(line.at(textBegin)))
        ++textBegin;
    return HeadingLine{static_cast<std::int64_t>(count), std::string(line.slice(textBegin, end))};
}

// Counts marks and skips the white space between them, so "- - -" passes with three. The first
// mark fixes what the rest must repeat: "-*-" fails at its second character.
bool isRule(const Line& line)
{
    std::string_view mark;
    std::size_t marks = 0;
    for (std::size_t k = line.trimmedBegin(); k < line.trimmedEnd(); ++k) {
        const std::string_view character = line.at(k);
        if (isWhiteSpace(character))
            continue;
        if (marks == 0) {
            if (character != "-" && character != "*" && character != "_")
                return false;
            mark = character;
        } else if (character != mark) {
            return false;
        }
        ++marks;
    }
    return marks >= 3;
}

std::optional<ListItem> listItem(const Line& line)
{
    const std::size_t begin = line.trimmedBegin();
    const std::size_t end = line.trimmedEnd();
    // A trimmed line can't end in the space asked for here, so a lone "-" is no item. Just one
    // space is dropped: "-  a" keeps " a".
    if (end - begin >= 2 && line.is(begin + 1, ' ')
        && (line.is(begin, '-') || line.is(begin, '+') || line.is(begin, '*'))) {
        return ListItem{false, 1, std::string(line.slice(begin + 2, end))};
    }
    // Only a run of ASCII digits can read as the number. Any other numeric character, inside the run or
    // right after it, leaves no ". " or ") " after a run of ASCII digits, so it gives no item either way.
    std::size_t k = begin;
    std::int64_t number = 0;
    bool overflow = false;
    while (k < end && isAsciiDigit(line.at(k))) {
        const int digit = line.at(k)[0] - '0';
        // Tested before multiplying, since signed overflow is undefined. 9223372036854775807
        // passes: before its last digit, `number` equals the bound 922337203685477580. With a last
        // digit of 8 the bound drops to 922337203685477579, and the line is no item.
        if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            overflow = true;
        else
            number = number * 10 + digit;
        ++k;
    }
    if (k == begin || overflow || end - k < 2 || !(line.is(k, '.') || line.is(k, ')')) || !line.is(k + 1, ' '))
        return std::nullopt;
    return ListItem{true, number, std::string(line.slice(k + 2, end))};
}

std::vector<std::string> cells(const Line& line)
{
    std::size_t begin = line.trimmedBegin();
    std::size_t end = line.trimmedEnd();
    if (begin < end && line.is(begin, '|'))
        ++begin;
    // After a lone "|" the range is already empty, so the same pipe isn't dropped twice and `end`
    // can't fall below `begin`.
    if (begin < end && line.is(end - 1, '|'))
        --end;

    std::vector<std::string> result;
    // Kept as characters until the cell is trimmed, so that a space with a combining mark at its
    // edge stays.
    std::vector<std::string_view> cell;
    const auto finishCell = [&] {
        std::size_t from = 0;
        std::size_t to = cell.size();
        while (from < to && isHorizontalSpace(cell[from]))
            ++from;
        while (to > from && isHorizontalSpace(cell[to - 1]))
            --to;
        std::string text;
        for (std::size_t k = from; k < to; ++k)
            text += cell[k];
        result.push_back(std::move(text));
        cell.clear();
    };
    bool escaped = false;
    for (std::size_t k = begin; k < end; ++k) {
        const std::string_view character = line.at(k);
        if (escaped) {
            cell.push_back(character);
            escaped = false;
        } else if (character == "\\") {
            escaped = true;
        } else if (character == "|") {
            finishCell();
        } else {
            cell.push_back(character);
        }
    }
    if (escaped)
        cell.push_back("\\");
    // The last cell has no pipe to finish it. This also makes the result hold at least one cell,
    // so isTableSeparator can't pass by having nothing to test.
    finishCell();
    return result;
}

// Drops the colons at both ends of each cell, then wants three or more dashes and nothing else:
// ":---:" passes, ":--" fails. No pipe is needed, so a plain "---" is a separator of one cell.
bool isTableSeparator(const Line& line)
{
    for (const std::string& cell : cells(line)) {
        // Dashes and colons are ASCII, so a byte test decides the characters: any other byte makes a
        // character that is neither.
        std::string_view dashes = cell;
        while (!dashes.empty() && dashes.front() == ':')
            dashes.remove_prefix(1);
        while (!dashes.empty() && dashes.back() == ':')
            dashes.remove_suffix(1);
        if (dashes.size() < 3 || dashes.find_first_not_of('-') != std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace qm::markdown
