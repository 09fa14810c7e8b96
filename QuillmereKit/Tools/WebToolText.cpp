#include "QuillmereKit/Tools/WebToolText.h"

#include "QuillmereKit/Support/Utf8.h"

namespace qm {

std::string WebToolText::bounded(std::string_view text)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // The kept bytes decode with a character cut at the end as U+FFFD, which stays only where it
    // fits: in place of three bytes of a four-byte character.
    const std::size_t room = maxBytes - truncationNote.size();
    std::string result(utf8::prefix(text, room));
    if (room - result.size() >= 3)
        result += "\xEF\xBF\xBD"; // U+FFFD
    result += truncationNote;
    return result;
}

} // namespace qm
