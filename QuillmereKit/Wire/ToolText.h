#pragma once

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

} // namespace ToolText

} // namespace qm
