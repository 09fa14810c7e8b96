/*
 * Maps each kind of refusal to one fixed sentence; the limits are written out in the text, so they
 * must change together with the checks in BugReportRequest.
 */
#include "QuillmereKit/Service/BugReportError.h"

namespace qm {

std::string BugReportError::description() const
{
    switch (kind) {
    case Kind::description:
        return "Add a description up to 16 KiB.";
    case Kind::count:
        return "Attach up to 5 files.";
    case Kind::fileSize:
        return "Each file must be 10 MiB or smaller.";
    case Kind::totalSize:
        return "Attachments must total 20 MiB or less.";
    case Kind::unreadable:
        return "Couldn\u2019t read that file. Choose a regular file.";
    case Kind::name:
        return "Use a filename up to 255 bytes without path separators.";
    }
    // Reached only by a value outside the enumeration.
    return "Couldn\u2019t read that file. Choose a regular file.";
}

} // namespace qm
