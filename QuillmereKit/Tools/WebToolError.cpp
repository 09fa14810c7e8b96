/*
 * Maps each failure kind to one fixed sentence, in which the limits of 10 redirects and 5 MB are
 * written by hand and must follow WebFetcher::maxRedirects and maxBodyBytes.
 */
#include "QuillmereKit/Tools/WebToolError.h"

namespace qm {

std::string WebToolError::description() const
{
    switch (kind) {
    case unsafeURL:
        return "Fetch requires a public http(s) URL without credentials. Local and private addresses are refused.";
    case resolutionFailed: return "The page host could not be resolved safely.";
    case redirects: return "The page exceeded the limit of 10 redirects.";
    case contentType: return "The page did not return a supported textual content type or encoding.";
    case downloadLimit: return "The page exceeds the 5 MB download limit.";
    case failed: return "The web request failed.";
    }
    // Reached only by a value outside the enumeration.
    return "The web request failed.";
}

} // namespace qm
