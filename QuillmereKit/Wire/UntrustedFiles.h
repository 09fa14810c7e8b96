#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include <string>
#include <string_view>
#include <vector>

namespace qm::UntrustedFiles {

// The untrusted-files envelope of a valid file list ("" for none): a fixed header, the files as
// compact sorted-key JSON with "/" written as "\/" (so no text can close the tag), the trailer.
// Fails with the file list's AttachmentError.
Result<std::string> envelope(const std::vector<AttachmentSnapshot>& files);

// The text of a user message: `text` unchanged without files, else `text`, "\n\n" and the
// envelope of `attachments`. Fails with the file list's AttachmentError.
Result<std::string> userContent(std::string_view text, const std::vector<AttachmentSnapshot>& attachments);

} // namespace qm::UntrustedFiles
