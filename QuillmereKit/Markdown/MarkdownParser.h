#pragma once

#include "QuillmereKit/Markdown/MarkdownBlock.h"
#include "QuillmereKit/Markdown/MarkdownInline.h"

#include <string_view>
#include <vector>

namespace qm {

// Markdown of assistant replies: a small line-based block dialect, and CommonMark inline text.
struct MarkdownParser {
    // The blocks of `text` in order; none when no line holds more than horizontal white space. Any bytes
    // are accepted; malformed constructs end up as paragraph text. One forward pass over the lines.
    static std::vector<MarkdownBlock> parse(std::string_view text);
    // The styled runs of one block's text. Block syntax stays literal, and white space and line breaks
    // stay as typed. When the inline reader refuses the text it comes back unstyled, as typed.
    static InlineText inlineText(std::string_view text);
};

} // namespace qm
