#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line tests of the block reader. A line is read as user-perceived characters (extended grapheme
// clusters), so a marker followed by a combining mark is no marker. Internal to the Markdown folder.
namespace qm::markdown {

// One line (without its line break) as characters, with the bounds of its trimmed form.
class Line {
public:
    explicit Line(std::string_view raw);

    std::string_view raw() const { return raw_; }
    std::size_t size() const { return bounds_.empty() ? raw_.size() : bounds_.size() - 1; }
    std::string_view at(std::size_t k) const { return raw_.substr(offset(k), offset(k + 1) - offset(k)); }
    // The byte where character k starts; offset(size()) is the line's length.
    std::size_t offset(std::size_t k) const { return bounds_.empty() ? k : bounds_[k]; }
    std::string_view slice(std::size_t from, std::size_t to) const
    {
        return raw_.substr(offset(from), offset(to) - offset(from));
    }
    // Character k is exactly the one ASCII character `c`.
    bool is(std::size_t k, char c) const { return k < size() && at(k) == std::string_view(&c, 1); }

    // The trimmed line is the characters [trimmedBegin, trimmedEnd).
    std::size_t trimmedBegin() const { return trimmedBegin_; }
    std::size_t trimmedEnd() const { return trimmedEnd_; }
    bool isBlank() const { return trimmedBegin_ == trimmedEnd_; }
    bool trimmedStartsWith(char c) const { return !isBlank() && is(trimmedBegin_, c); }
    // The line holds the character "|".
    bool containsPipe() const;

private:
    std::string_view raw_;
    std::vector<std::uint32_t> bounds_; // character starts and the end; empty for an ASCII line
    std::size_t trimmedBegin_ = 0;
    std::size_t trimmedEnd_ = 0;
};

// Tab or a space separator (Unicode Zs), as one character of its own.
bool isHorizontalSpace(std::string_view character);

struct Fence {
    char marker = '`'; // or '~'
    std::size_t count = 0;
};
struct HeadingLine {
    std::int64_t level = 0;
    std::string text;
};
struct ListItem {
    bool ordered = false;
    std::int64_t start = 1;
    std::string text;
};

// Each looks at the trimmed line only.
std::optional<Fence> fence(const Line& line);
std::optional<HeadingLine> heading(const Line& line);
bool isRule(const Line& line);
std::optional<ListItem> listItem(const Line& line);
// A table row's cells: outer pipes dropped, "\" escapes any character, each cell trimmed.
std::vector<std::string> cells(const Line& line);
bool isTableSeparator(const Line& line);
// The trimmed line closes a fence of `marker` repeated `count` times.
bool closesFence(const Line& line, char marker, std::size_t count);

} // namespace qm::markdown
