#pragma once

#include <string>
#include <string_view>

namespace qm {

// The readable text of a fetched HTML page, for the model. Without building a tree, in six passes
// over the whole text: comments go; script, style, nav, header, footer, aside, noscript, svg,
// template and head elements go with their content (an unclosed one runs to the end); br and hr tags
// and the ends of paragraphs, divisions, sections, articles, headings, list items, table rows,
// preformatted blocks and quotes become line breaks; every other tag becomes a space; 14 named and
// all numeric character references are decoded; and every line is trimmed, its white space collapsed
// and empty lines dropped, the rest separated by blank lines.
//
// Each pass is a hand-written scanner with the outcome of its textual pattern, in time linear in the
// input: a hostile page cannot make it backtrack. The result is at most twice as long as `html` (a
// line break becomes a blank line). Tag names are matched without regard to ASCII case.
struct ReadableHTML {
    static std::string text(std::string_view html);
};

} // namespace qm
