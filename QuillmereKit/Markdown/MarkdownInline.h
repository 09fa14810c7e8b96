#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Styles of an inline run, as bits.
struct InlineStyle {
    static constexpr unsigned emphasis = 1u << 0;
    static constexpr unsigned strong = 1u << 1;
    static constexpr unsigned code = 1u << 2;
    static constexpr unsigned strikethrough = 1u << 3;
};

struct InlineLink {
    std::string destination; // as written, escapes and character references resolved
    std::string title;
    bool operator==(const InlineLink&) const = default;
};

// One stretch of inline text with the same attributes. White space and line breaks are kept as typed.
struct InlineRun {
    std::string text;
    unsigned style = 0;               // InlineStyle bits
    std::optional<InlineLink> link;   // the link the run belongs to
    std::optional<InlineLink> image;  // the image (source and title) whose alt text `text` is
    bool html = false;                // raw HTML, which is never interpreted and shows as typed
    bool operator==(const InlineRun&) const = default;
};

struct InlineText {
    std::vector<InlineRun> runs;
    bool operator==(const InlineText&) const = default;
    // The text without its attributes.
    std::string plain() const;
};

// A reader of the CommonMark inline syntax (emphasis, strong emphasis, code spans, links, images,
// autolinks, raw HTML, escapes, character references) with strikethrough ("~" and "~~"). Block syntax
// stays literal text. It works in time linear in the text's length: every backward search is bounded
// by a bottom that only moves forward, and every forward scan that fails is remembered.
class MarkdownInline {
public:
    // The styled runs of `text`, or nothing when the text is not well-formed UTF-8.
    static std::optional<InlineText> read(std::string_view text);
};

} // namespace qm
