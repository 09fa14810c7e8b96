#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Cleans text that comes out of a tool before it is shown or sent back to the model, so that
// command output and fetched pages can neither drive a terminal nor hide or reorder text.
namespace ToolText {

// Drops terminal escape sequences (from ESC up to a final byte in @..~ other than "["), every
// control character but tab and line feed (C0, DEL, C1) and the bidirectional embedding, override
// and isolate controls (U+202A..U+202E, U+2066..U+2069); everything else is kept as it is. Bytes
// that are not UTF-8 are first read as U+FFFD.
std::string escaped(std::string_view text);

// Whether tab and line feed count as hidden: kept in a block of text, marked on a line that must read
// as one line (a path, an address).
enum class LineBreaks { kept, marked };

// The text with every character that could hide or disguise what it says shown as a visible marker
// "⟨U+XXXX⟩" in its place: every character that draws nothing or only blank space (what `escaped`
// drops, of an escape sequence its ESC, the rest shown as it stands; the format characters and
// Unicode's default ignorables: zero-width spaces and joiners, directional marks, soft hyphen,
// variation selectors, tags, Hangul fillers; every space but U+0020; the line and paragraph
// separators; the braille blank), and tab and line feed with LineBreaks::marked. A "⟨" of the text, and
// any bracket drawn like the marker's own, is shown as a marker too, so a marker cannot be forged and
// reading the markers back gives the text exactly. `hidden` counts the markers of hidden characters
// (not of the brackets). Bytes that are not UTF-8 are first read as U+FFFD.
// Linear: at most 12 bytes out for every byte in.
struct Marked {
    std::string text;
    std::size_t hidden = 0;
    bool operator==(const Marked&) const = default;
};
Marked marked(std::string_view text, LineBreaks lineBreaks = LineBreaks::kept);

// The text `marked` was made from: every well-formed marker read back as its character. Text that
// is not `marked`'s output comes back with its ill-formed markers as they stand.
std::string unmarked(std::string_view text);

// Whether `marked` shows this character as a hidden one.
bool isHidden(char32_t c, LineBreaks lineBreaks = LineBreaks::kept);

} // namespace ToolText

} // namespace qm
