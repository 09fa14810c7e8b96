#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// The bound of every web tool text sent to the model.
struct WebToolText {
    static constexpr std::size_t maxBytes = 32'768; // the note included
    static constexpr std::string_view truncationNote = "\n\n[Truncated to 32 KB.]";

    // The text unchanged when it fits; otherwise its longest prefix that, with the note appended,
    // fits. A character is never split: one cut at the boundary is dropped whole.
    static std::string bounded(std::string_view text);
};

} // namespace qm
