/*
 * Reads a URL with libcurl, refuses it on its form first, then resolves the host and judges the
 * addresses. hostOf and validate share one parser, so the host shown and the host requested come
 * from the same reading. The default lookup blocks, so it runs on a pool with a single thread
 * while the coroutine waits. The checked addresses are handed back with the URL, which lets the
 * request connect without another lookup.
 */
#include "QuillmereKit/Tools/WebURLGuard.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/WebToolError.h"

#include <QThreadPool>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace qm {

namespace {

using CurlURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed URL, or none when the URL does not have it.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0)
{
    // libcurl allocates the text, so it is copied and then released with curl_free. A missing part
    // and a libcurl error both come back as none.
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// "scheme://" and a first authority character: libcurl would read "http:///x" as the host "x".
bool hasAuthority(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view rest = text.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' && rest[2] != '?' && rest[2] != '#';
}

// The first two octets decide, in network order. From 224 upwards everything is multicast or
// reserved.
bool isPublicIPv4(const std::array<unsigned char, 4>& octet)
{
    const unsigned a = octet[0], b = octet[1];
    if (a == 0 || a == 10 || a == 127 || a >= 224)
        return false;
    if (a == 100 && b >= 64 && b <= 127)
        return false;
    if (a == 169 && b == 254)
        return false;
    if (a == 172 && b >= 16 && b <= 31)
        return false;
    if (a == 192 && (b == 0 || b == 168))
        return false;
    if (a == 198 && (b == 18 || b == 19))
        return false;
    return true;
}

QThreadPool& nameLookups()
{
    // Lives as long as the application; one lookup at a time in the whole application.
    static QThreadPool* pool = [] {
        // Never deleted: the destructor of a QThreadPool waits for its threads, and a lookup stuck
        // in the system call would hold up the exit.
        auto* lookups = new QThreadPool();
        lookups->setMaxThreadCount(1);
        return lookups;
    }();
    return *pool;
}

Result<WebURLGuard::Addresses> lookUp(const std::string& host, const CancellationToken& cancellation)
{
    // A job may have been cancelled while it queued behind another lookup; it then ends without a
    // system call.
    if (cancellation.isCancelled())
        return CancellationError{};
    addrinfo hints{};
    // Both IPv4 and IPv6 are asked for, and the one socket type keeps an address from being listed
    // once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return WebToolError{WebToolError::resolutionFailed};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    WebURLGuard::Addresses addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        std::array<char, NI_MAXHOST> text{};
        // NI_NUMERICHOST writes the address itself, with no reverse lookup. One entry that cannot
        // be written fails the whole lookup, because leaving it out would hide an address from the
        // policy.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) != 0)
            return WebToolError{WebToolError::resolutionFailed};
        addresses.emplace_back(text.data());
    }
    return addresses;
}

// A URL as libcurl reads it, its host converted to the ASCII form the request names.
struct ParsedURL {
    CurlURL url;
    WebURLGuard::Host host;
};

std::optional<ParsedURL> parse(const std::string& text)
{
    // libcurl takes a C string and would stop at a NUL, leaving the rest of the text unread.
    if (text.find('\0') != std::string::npos || !hasAuthority(text))
        return std::nullopt;
    CurlURL url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return std::nullopt;
    ParsedURL parsed{std::move(url), {*host, *host}};
    if (!utf8::isAscii(*host)) {
        // An international host is requested, and looked up, by its ASCII form.
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(host->data(), qsizetype(host->size())));
        // The ASCII form is written back into the handle, so the URL read from it later carries
        // that host. When the conversion fails, ascii is cleared: validate then refuses the URL,
        // while hostOf can still give the written host.
        if (ace.isEmpty() || curl_url_set(parsed.url.get(), CURLUPART_HOST, ace.constData(), 0) != CURLUE_OK)
            parsed.host.ascii.reset();
        else
            parsed.host.ascii = ace.toStdString();
    }
    return parsed;
}

} // namespace

std::optional<WebURLGuard::Host> WebURLGuard::hostOf(const std::string& url)
{
    auto parsed = parse(url);
    return parsed ? std::optional(std::move(parsed->host)) : std::nullopt;
}

QCoro::Task<Result<WebURLGuard::Checked>> WebURLGuard::validate(std::string text, Resolver resolve,
                                                                CancellationToken cancellation, AddressPolicy isPublic)
{
    const WebToolError unsafe{WebToolError::unsafeURL};
    auto parsed = parse(text);
    if (!parsed)
        co_return unsafe;
    CURLU* url = parsed->url.get();
    const auto scheme = part(url, CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        co_return unsafe;
    // Presence is what counts: a part that libcurl reports as an empty text refuses the URL too.
    if (part(url, CURLUPART_USER) || part(url, CURLUPART_PASSWORD) || part(url, CURLUPART_OPTIONS) || part(url, CURLUPART_ZONEID))
        co_return unsafe;
    if (!parsed->host.ascii)
        co_return unsafe;
    const std::string& host = *parsed->host.ascii;
    // libcurl itself refuses a port above 65535; an absent port is the scheme's.
    const auto effectivePort = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    int port = 0;
    if (!effectivePort
        || std::from_chars(effectivePort->data(), effectivePort->data() + effectivePort->size(), port).ec != std::errc()
        || port < 1 || port > 65535)
        co_return unsafe;
    const auto normalised = part(url, CURLUPART_URL);
    if (!normalised)
        co_return unsafe;

    // libcurl returns an IPv6 host in brackets. "[::1]" becomes "::1", the form that name lookup
    // accepts.
    std::string bare = host;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']'))
        bare.erase(0, 1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']'))
        bare.pop_back();
    if (!resolve)
        resolve = &WebURLGuard::resolveHost;
    auto addresses = co_await resolve(bare, cancellation);
    if (!addresses)
        co_return addresses.error();
    // The resolver may be the caller's own and may deliver addresses although the fetch was
    // cancelled meanwhile.
    if (cancellation.isCancelled())
        co_return CancellationError{};
    // Must come before the loop below, which would let an empty list through.
    if (addresses->empty())
        co_return WebToolError{WebToolError::resolutionFailed};
    if (!isPublic)
        isPublic = &WebURLGuard::isPublicAddress;
    for (const auto& address : *addresses) {
        if (!isPublic(address))
            co_return unsafe;
    }
    co_return Checked{*normalised, bare, port, std::move(*addresses)};
}

bool WebURLGuard::isPublicAddress(std::string_view address)
{
    const std::string text(address);
    std::array<unsigned char, 4> v4{};
    // inet_pton takes only the full dotted form, so a short form such as "127.1" fails here and as
    // IPv6, and counts as not public.
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
        return isPublicIPv4(v4);
    std::array<unsigned char, 16> v6{};
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1)
        return false;
    if (v6[0] == 0) {
        // Only IPv4-mapped addresses (::ffff:a.b.c.d) leave this block, judged as IPv4.
        const bool mapped = std::all_of(v6.begin() + 1, v6.begin() + 10, [](unsigned char b) { return b == 0; })
            && v6[10] == 0xFF && v6[11] == 0xFF;
        return mapped && isPublicIPv4({v6[12], v6[13], v6[14], v6[15]});
    }
    // This drops fc00::/7, fe80::/10 and ff00::/8, the unique local, link-local and multicast
    // ranges.
    if (v6[0] < 0x20 || v6[0] > 0x3F) // outside 2000::/3
        return false;
    if (v6[0] > 0x20)
        return true;
    // Within 2001::/16 only two blocks are refused: 2001:4860::1 has 0x48 as its third byte and
    // passes.
    if (v6[1] == 0x01) {
        if (v6[2] == 0x0D)
            return v6[3] != 0xB8; // 2001:db8::/32
        if (v6[2] == 0x00)
            return v6[3] != 0x00; // 2001::/32
        return true;
    }
    // 6to4 addresses carry an IPv4 address inside them, which could be a private one.
    return v6[1] != 0x02; // 2002::/16
}

QCoro::Task<Result<WebURLGuard::Addresses>> WebURLGuard::resolveHost(std::string host, CancellationToken cancellation)
{
    // The job owns copies of the host and the token, since it can outlast this coroutine when the
    // wait is cancelled.
    std::function<Result<Addresses>()> work = [host = std::move(host), cancellation] {
        return lookUp(host, cancellation);
    };
    auto addresses = co_await runBlocking<Addresses>(nameLookups(), std::move(work), cancellation);
    co_return addresses;
}

} // namespace qm
