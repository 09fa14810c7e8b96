#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Decides whether an address the model named may be fetched: a plain http or https URL without
// credentials, whose host resolves only to public addresses. The page fetcher asks before its first
// request and before following every redirect, and then connects to exactly the addresses that were
// checked here, never resolving the name again.
//
// URLs are read by libcurl's parser, the one the fetch itself uses, so the guard and the request can
// never disagree about the host or the port; and the approval window shows the host by `hostOf`, the
// conversion the fetch uses.
struct WebURLGuard {
    using Addresses = std::vector<std::string>; // numeric texts
    // Resolves a host name to its addresses; cancelling ends the wait at once.
    using Resolver = std::function<QCoro::Task<Result<Addresses>>(std::string host, CancellationToken cancellation)>;
    // Which numeric addresses count as public; tests widen it to a loopback address.
    using AddressPolicy = std::function<bool(std::string_view address)>;

    // A URL that passed.
    struct Checked {
        std::string url;  // as the fetch must request it: normalised, the host in its ASCII form
        std::string host; // as the request names it, without brackets
        int port = 0;     // as given, or the scheme's default
        Addresses addresses; // every address the host resolved to, each of them public
        bool operator==(const Checked&) const = default;
    };

    // The host of a URL as written and as the request names it: an international host in its ASCII
    // form (IDNA, by QUrl::toAce), none when it has none, which `validate` refuses; a plain ASCII host
    // the same. Nothing for a URL that cannot be read or has no host.
    struct Host {
        std::string written;
        std::optional<std::string> ascii;
        bool operator==(const Host&) const = default;
    };
    static std::optional<Host> hostOf(const std::string& url);

    // In order: a URL that cannot be read or has a missing or empty host, a scheme other than http or
    // https, a user name, password, options or an IPv6 zone, a host without an ASCII form, or a port
    // outside 1 to 65535 is refused with WebToolError::unsafeURL before any lookup. Then the host is resolved with `resolve` (its failure
    // passes up unchanged); no address at all is WebToolError::resolutionFailed, and one address that is
    // not public makes the whole URL unsafeURL. A cancellation ends it with CancellationError.
    static QCoro::Task<Result<Checked>> validate(std::string url, Resolver resolve, CancellationToken cancellation = {},
                                                 AddressPolicy isPublic = {});

    // Whether one numeric IPv4 or IPv6 address is public; false for anything else, names and
    // addresses with a zone included. IPv4-mapped IPv6 addresses are judged as their IPv4 address.
    static bool isPublicAddress(std::string_view address);

    // The numeric texts of all addresses the system resolver gives for `host`, in its order. Lookups
    // run one at a time on the application's one name-lookup thread; cancelling ends the wait at once
    // (a lookup already inside the system call finishes there and is dropped). No answer, or an answer
    // that cannot be written as numbers, is WebToolError::resolutionFailed.
    static QCoro::Task<Result<Addresses>> resolveHost(std::string host, CancellationToken cancellation = {});
};

} // namespace qm
