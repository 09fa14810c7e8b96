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
// separators; the braille blank), and tab and line feed with LineBreaks::marked; every character that
// reads as one of the ASCII characters with a meaning in a path or a command (`isLookalike`); and
// every nonspacing or enclosing mark past the `stackedMarksShown`th in a row, which pile up over
// their letter and its neighbours. A "⟨" of the text, and any bracket drawn like the marker's own, is
// shown as a marker too, so a marker cannot be forged and reading the markers back gives the text
// exactly. `hidden` counts the markers of hidden characters (not of the brackets, look-alikes or
// marks). Bytes that are not UTF-8 are first read as U+FFFD.
// Linear: at most 12 bytes out for every byte in.
struct Marked {
    std::string text;
    std::size_t hidden = 0;
    bool operator==(const Marked&) const = default;
};
Marked marked(std::string_view text, LineBreaks lineBreaks = LineBreaks::kept);

// `marked`'s text laid out in the order it runs, left to right whatever its script: a text layout
// reorders each run of right-to-left letters (and Arabic digits) and lays a line that starts with one
// out from the right, so each line holding such a character is opened with a left-to-right mark and
// override (U+200E U+202D) and closed with their end (U+202C), which lay it out character by
// character from the left. Lines without one are left as they are. Linear.
std::string inRunOrder(std::string_view markedText);

// The text `marked` was made from, from `marked`'s or `inRunOrder`'s text: every well-formed marker
// read back as its character, and the three direction characters `inRunOrder` adds dropped (`marked`
// shows those of the text as markers). Text that is not `marked`'s output comes back with its
// ill-formed markers as they stand.
std::string unmarked(std::string_view text);

// Whether `marked` shows this character as a hidden one.
bool isHidden(char32_t c, LineBreaks lineBreaks = LineBreaks::kept);

// Whether this character reads as something it is not, where a path or a command is read: a
// character other than ASCII that Unicode's confusables data (ICU's spoof checker) takes for one or
// more of the ASCII characters slash, backslash, dot, hyphen, tilde, less-than, greater-than, bar,
// ampersand, semicolon, dollar, asterisk, question mark, the quotes, backtick and space, or whose
// compatibility form (NFKC) is made of them, like the full-width "／" (a letter that reads as such a
// character next to a letter or digit, like "Ɓ" for "'B", reads as a letter; a letter or digit taken
// for the bar, whose class is the letter "l", reads as a letter or digit, but for the Latin letters
// without case, the clicks "ǀ" and "ǁ", drawn as bars; a compatibility form with a mark is a spacing
// accent); and the combining overlays (canonical combining class 1, "U+0338"), drawn through the
// character before them. Answered from ICU's data for each character when asked (each thread keeps
// its last answers), so the first call costs no scan of every code point.
bool isLookalike(char32_t c);

// How many nonspacing or enclosing marks in a row `marked` shows as they stand; those after are
// markers. Four, as Unicode's security mechanisms suggest: more than normal text of any script stacks.
inline constexpr std::size_t stackedMarksShown = 4;

} // namespace ToolText

} // namespace qm
