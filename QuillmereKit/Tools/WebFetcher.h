#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Tools/WebURLGuard.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// The body of the web_fetch tool: one public page as bounded, readable text for the model.
//
// Plain GET requests through libcurl on a worker thread, redirects followed by the fetcher itself so
// that every hop passes the address guard first, and each request connects only to the addresses the
// guard checked for it (the name is never resolved a second time, so a name that changes its answer
// cannot lead the request to a private address). Only textual answers of at most 5 MiB in one of five
// character sets are read; HTML becomes its readable text; the result is escaped and cut to 32 KiB.
// No cookies, credentials, cache or proxy; TLS certificates are verified as usual. The whole fetch,
// lookups included, has 30 seconds.
//
// Failures: WebToolError (unsafeURL, resolutionFailed, redirects, contentType, downloadLimit, and
// failed for a status outside 200 to 299, a transport or TLS failure or the deadline), and
// CancellationError when the caller cancels. No partial text is ever returned; nothing is retried.
class WebFetcher {
public:
    static constexpr int maxRedirects = 10;
    static constexpr std::size_t maxBodyBytes = 5'242'880;
    static constexpr std::chrono::milliseconds timeLimit{30'000};
    static constexpr std::string_view acceptHeader =
        "Accept: text/html, text/plain, application/json, application/xml, application/xhtml+xml";

    struct Options {
        std::chrono::milliseconds deadline = timeLimit;
        WebURLGuard::Resolver resolve;       // none: the system resolver
        WebURLGuard::AddressPolicy isPublic; // none: WebURLGuard::isPublicAddress
    };

    WebFetcher() = default;
    explicit WebFetcher(Options options) : m_options(std::move(options)) {}

    // The fetch keeps its own copy of the options: the fetcher may be gone while it runs.
    QCoro::Task<Result<std::string>> fetch(std::string url, CancellationToken cancellation = {}) const;

private:
    Options m_options;
};

} // namespace qm
