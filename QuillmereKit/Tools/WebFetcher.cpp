/*
 * Fetches one web page and returns it as bounded plain text. A coroutine on the caller's side
 * loops over hops: it has the URL checked by WebURLGuard, runs one libcurl request for the checked
 * result on a worker thread, and on a redirect resolves the new URL and starts again with the
 * check. Inside the request, libcurl's callbacks read the head, decide whether the body is wanted,
 * collect it and restrict which addresses are connected to. Cancellation and the overall deadline
 * meet in one source, which reaches the worker through a small locked object shared by all hops.
 */
#include "QuillmereKit/Tools/WebFetcher.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/ReadableHTML.h"
#include "QuillmereKit/Tools/WebToolError.h"
#include "QuillmereKit/Tools/WebToolText.h"
#include "QuillmereKit/Wire/ToolText.h"

#include <QThreadPool>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace qm {

// What one request gave: the page's text, or a redirect with its "Location", if any. Outside the
// anonymous namespace: it is awaited through a coroutine template of another header, whose frame
// g++ reports for holding a type of this file's anonymous namespace.
struct WebFetchHop {
    // When true, `text` is empty; when false, `text` is the finished page and `location` is none.
    bool redirect = false;
    std::optional<std::string> location;
    std::string text;
};

namespace {

using Hop = WebFetchHop;

using Clock = std::chrono::steady_clock;

// The static's initializer runs once even when threads race for it, so libcurl's global setup is
// done before a worker creates its first handle.
QThreadPool& transfers()
{
    // Lives as long as the application; a fetch holds one thread for at most its 30 seconds.
    static QThreadPool* pool = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* threads = new QThreadPool();
        // A fifth transfer queues for a thread while its fetch's deadline keeps running. If the
        // deadline passes in the queue, the transfer finds itself cancelled before it sends
        // anything.
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

// How a cancellation reaches the transfer running on a worker: the flag, and a wake-up of its wait.
class Abort {
public:
    // The flag stays set, so a cancel that comes before a multi handle is attached, or between two
    // hops, is still seen at the next check. The wake-up happens under the lock so that
    // attach(nullptr) cannot return, and the handle be freed, while it is being used here.
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        if (m_multi)
            curl_multi_wakeup(m_multi);
    }
    bool isCancelled()
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    // Takes no ownership. The caller must detach with nullptr before it destroys the handle.
    void attach(CURLM* multi)
    {
        std::lock_guard lock(m_mutex);
        m_multi = multi;
    }

private:
    std::mutex m_mutex;
    bool m_cancelled = false;
    CURLM* m_multi = nullptr;
};

// Maps A to Z and nothing else, whatever the locale; bytes from 0x80 up pass unchanged.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

// Line ends are stripped at the back because libcurl hands over header lines with theirs; the
// blank line that closes a head thus becomes empty, which onHeader relies on. The result points
// into the caller's bytes.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The media type (lower case) and the charset parameter (lower case, quotes removed) of a
// Content-Type value.
std::pair<std::string, std::optional<std::string>> mediaType(std::string_view value)
{
    // The first piece between semicolons is the type, later ones are parameters: `Text/HTML;
    // Charset="UTF-8"` gives "text/html" and "utf-8". If charset is repeated, the last one wins.
    std::string type;
    std::optional<std::string> charset;
    for (bool first = true;; first = false) {
        const auto end = value.find(';');
        const std::string_view piece = trimmed(value.substr(0, end));
        if (first) {
            type = lowered(piece);
        } else if (const auto equals = piece.find('='); equals != std::string_view::npos
                   && lowered(trimmed(piece.substr(0, equals))) == "charset") {
            std::string_view name = trimmed(piece.substr(equals + 1));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            charset = lowered(name);
        }
        if (end == std::string_view::npos)
            return {type, charset};
        value.remove_prefix(end + 1);
    }
}

// Expects the lower-case type without parameters that mediaType gives. "application/ld+json"
// passes, "image/svg+xml" does not, and neither does the empty type of an answer without a
// Content-Type.
bool isTextualType(const std::string& type)
{
    return type.starts_with("text/") || type == "application/json" || type == "application/xml"
        || type == "application/xhtml+xml"
        || (type.starts_with("application/") && (type.ends_with("+json") || type.ends_with("+xml")));
}

// Code points 0x80..0x9F of Windows code page 1252; its five unassigned positions keep their C1 code.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::optional<std::string> decodeUtf16(std::string_view bytes, bool bigEndian)
{
    // Each unit is two bytes, so an odd length cannot be UTF-16.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::size_t at = 0;
    // A byte order mark overrides the order the caller asked for and is left out of the text.
    if (bytes.size() >= 2) {
        const auto first = static_cast<unsigned char>(bytes[0]), second = static_cast<unsigned char>(bytes[1]);
        if (first == 0xFE && second == 0xFF)
            bigEndian = true, at = 2;
        else if (first == 0xFF && second == 0xFE)
            bigEndian = false, at = 2;
    }
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return char32_t(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    std::string out;
    out.reserve(bytes.size());
    for (; at < bytes.size(); at += 2) {
        char32_t value = unit(at);
        // A low surrogate with no high one before it makes the whole body invalid; nothing is
        // replaced or skipped.
        if (value >= 0xDC00 && value <= 0xDFFF)
            return std::nullopt;
        if (value >= 0xD800 && value <= 0xDBFF) {
            // The low half occupies bytes at + 2 and at + 3, so both must exist before unit()
            // reads them.
            if (at + 3 >= bytes.size())
                return std::nullopt;
            const char32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
            // step below, with the loop's own, passes both halves.
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        utf8::append(out, value);
    }
    return out;
}

// The body as UTF-8 text in the named character set; none when the set is not one of the five or
// the bytes are not valid in it.
std::optional<std::string> decode(const std::string& body, const std::optional<std::string>& charset)
{
    // An answer that names no charset is read as UTF-8, and must then be valid UTF-8.
    const std::string name = charset.value_or("utf-8");
    if (name == "utf-8" || name == "utf8") {
        if (!utf8::isValid(body))
            return std::nullopt;
        return body;
    }
    if (name == "us-ascii") {
        if (!utf8::isAscii(body))
            return std::nullopt;
        return body;
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "windows-1252") {
        const bool windows = name == "windows-1252";
        std::string out;
        out.reserve(body.size() + body.size() / 2);
        for (char c : body) {
            const auto byte = static_cast<unsigned char>(c);
            // In ISO-8859-1 a byte is its own code point; Windows-1252 differs just in 0x80 to
            // 0x9F. Byte 0x93 is table index 19, the quotation mark U+201C, under windows-1252,
            // but U+0093 under iso-8859-1.
            utf8::append(out, windows && byte >= 0x80 && byte <= 0x9F ? char32_t(windows1252High[byte - 0x80]) : char32_t(byte));
        }
        return out;
    }
    // Plain "utf-16" is taken as big-endian unless a byte order mark says otherwise.
    if (name == "utf-16" || name == "utf-16be")
        return decodeUtf16(body, true);
    if (name == "utf-16le")
        return decodeUtf16(body, false);
    return std::nullopt;
}

// The numeric form of an address text, for comparing spellings of one address.
std::optional<std::string> canonicalAddress(const std::string& text)
{
    // Sixteen bytes fit either family. Parsing and printing again removes differences of spelling,
    // such as upper-case hex digits or written-out zero groups in IPv6. A host name parses as
    // neither and gives none, which run() uses to tell names from literal addresses.
    std::array<unsigned char, 16> bytes{};
    std::array<char, INET6_ADDRSTRLEN> out{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return ::inet_ntop(AF_INET, bytes.data(), out.data(), out.size()) ? std::optional<std::string>(out.data()) : std::nullopt;
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return ::inet_ntop(AF_INET6, bytes.data(), out.data(), out.size()) ? std::optional<std::string>(out.data()) : std::nullopt;
    return std::nullopt;
}

// Other 3xx codes, such as 300 and 304, are not followed; acceptHead then refuses them as
// failures.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its answer, on a worker thread.
class Transfer {
public:
    // Both references must outlive the transfer. The allowed addresses are kept in the spelling
    // inet_ntop prints, since openSocket compares texts; one that does not parse is dropped and so
    // cannot be connected to. Use one object per request: the answer's state is not reset between
    // runs.
    Transfer(const WebURLGuard::Checked& checked, Abort& abort) : m_checked(checked), m_abort(abort)
    {
        for (const auto& address : checked.addresses) {
            if (auto canonical = canonicalAddress(address))
                m_allowed.push_back(std::move(*canonical));
        }
    }

    // Blocks the worker until the request ends. The callbacks run on this same thread, inside
    // curl_multi_perform, so the members they set need no lock.
    Result<Hop> run(std::chrono::milliseconds timeLeft)
    {
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
        if (!easy || !multi)
            return WebToolError{WebToolError::failed};
        // libcurl keeps a pointer to such a list rather than a copy, so both lists must live until
        // the handle has left the multi handle.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            curl_slist_append(nullptr, std::string(WebFetcher::acceptHeader).c_str()), &curl_slist_free_all);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(nullptr, &curl_slist_free_all);
        if (!canonicalAddress(m_checked.host)) {
            // The request connects where the guard looked, and nowhere else.
            std::string entry = m_checked.host + ":" + std::to_string(m_checked.port) + ":";
            // Builds libcurl's form host:port:address,address with IPv6 in brackets, as its colons
            // would otherwise blur with the separators.
            for (std::size_t i = 0; i < m_allowed.size(); ++i) {
                const bool v6 = m_allowed[i].find(':') != std::string::npos;
                entry += (i ? "," : "") + (v6 ? "[" + m_allowed[i] + "]" : m_allowed[i]);
            }
            pinned.reset(curl_slist_append(nullptr, entry.c_str()));
        }
        CURL* handle = easy.get();
        curl_easy_setopt(handle, CURLOPT_URL, m_checked.url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects come back to fetchWith, because each target has to pass the URL check before
        // it is contacted.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        // The star matches every host and so turns proxies off, including one named in the
        // environment. Through a proxy, the socket would go to the proxy's address instead of one
        // the guard checked.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        // Keeps libcurl from using signals for timeouts, which does not work in a program with
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        if (pinned)
            curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
        // At least 1, because libcurl reads 0 as no limit at all.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, timeLeft.count())));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<std::int64_t>(1, timeLeft.count())));
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

        curl_multi_add_handle(multi.get(), handle);
        // From here a cancel can wake the poll below. One that came earlier woke nothing, but the
        // loop's first check of the flag catches it.
        m_abort.attach(multi.get());
        int running = 1;
        bool cancelled = false;
        while (running) {
            if (m_abort.isCancelled()) {
                cancelled = true;
                break;
            }
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                break;
            // The second is just an upper bound: network activity or a wake-up ends the wait
            // sooner. A wake-up sent between the check above and this call is not lost, as libcurl
            // keeps it for the next poll.
            if (running)
                curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        // Must come before the multi handle is destroyed at the end of this method; it waits out a
        // cancel() that is using the handle.
        m_abort.attach(nullptr);
        // Starts as a failure, so a loop left without a completion message does not pass for
        // success.
        CURLcode code = CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE)
                code = message->data.result;
        }
        curl_multi_remove_handle(multi.get(), handle);

        if (cancelled)
            return CancellationError{};
        // Refusals and redirects stop the transfer from inside a callback, which libcurl reports
        // as an error of its own. They are therefore looked at before `code`, or each would end as
        // a plain failure.
        if (m_refusal)
            return WebToolError{*m_refusal};
        if (m_redirect)
            return Hop{true, m_location, {}};
        if (code != CURLE_OK || !m_headComplete)
            return WebToolError{WebToolError::failed};
        return page();
    }

private:
    // Decoding comes first because the later steps work on UTF-8. Bounding comes last, so the
    // limit applies to the text after escaping. JSON, plain text and other XML skip the HTML
    // reduction.
    Result<Hop> page()
    {
        auto text = decode(m_body, m_charset);
        if (!text)
            return WebToolError{WebToolError::contentType};
        if (m_type == "text/html" || m_type == "application/xhtml+xml")
            *text = ReadableHTML::text(*text);
        return Hop{false, std::nullopt, WebToolText::bounded(ToolText::escaped(*text))};
    }

    // Decides at the end of the answer's head, before any of the body is read.
    bool acceptHead()
    {
        // m_headComplete stays false here, so a connection that closes after a 1xx answer counts
        // as failed.
        if (m_status >= 100 && m_status < 200)
            return true; // an interim answer; the real one follows
        m_headComplete = true;
        if (isRedirect(m_status)) {
            m_redirect = true; // a redirect's body is never read
            return false;
        }
        // Also catches status 0, left by a status line that could not be parsed.
        if (m_status < 200 || m_status > 299) {
            m_refusal = WebToolError::failed;
            return false;
        }
        if (!isTextualType(m_type)) {
            m_refusal = WebToolError::contentType;
            return false;
        }
        // An early refusal, before any download. A missing or non-numeric length passes, since
        // onBody counts the real bytes; a number too big for 64 bits is over the limit as well.
        if (m_length) {
            std::uint64_t announced = 0;
            const auto parsed = std::from_chars(m_length->data(), m_length->data() + m_length->size(), announced);
            if ((parsed.ec == std::errc() && announced > WebFetcher::maxBodyBytes) || parsed.ec == std::errc::result_out_of_range) {
                m_refusal = WebToolError::downloadLimit;
                return false;
            }
        }
        return true;
    }

    // libcurl calls this once per header line, with bytes that are not null-terminated. Returning
    // anything but `length` makes it abort the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        const std::string_view line = trimmed(std::string_view(data, length));
        // A status line opens a new head, so values from an earlier interim answer are dropped and
        // cannot describe the final one.
        if (line.starts_with("HTTP/")) {
            const auto space = line.find(' ');
            int status = 0;
            // "HTTP/1.1 404 Not Found" gives 404: parsing starts after the first space and stops
            // at the first non-digit.
            if (space != std::string_view::npos)
                std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
            self.m_status = status;
            self.m_type.clear();
            self.m_charset.reset();
            self.m_length.reset();
            self.m_location.reset();
            return length;
        }
        // The blank line ends the head, and the type, length and status are complete just now,
        // whatever order the headers came in.
        if (line.empty())
            return self.acceptHead() ? length : 0;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return length;
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "location") {
            self.m_location = std::string(value);
        } else if (name == "content-type") {
            auto [type, charset] = mediaType(value);
            self.m_type = std::move(type);
            self.m_charset = std::move(charset);
        } else if (name == "content-length") {
            self.m_length = std::string(value);
        }
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        // One curl_multi_perform can deliver several chunks, so the flag is checked here as well
        // as in run()'s loop.
        if (self.m_abort.isCancelled())
            return 0;
        // Tested before appending, so the stored body does not exceed the limit, even when no
        // length was announced or it was too low. A body of exactly the limit is accepted.
        if (self.m_body.size() + length > WebFetcher::maxBodyBytes) {
            self.m_refusal = WebToolError::downloadLimit;
            return 0;
        }
        self.m_body.append(data, length);
        return length;
    }

    // libcurl asks here for the socket of each connection it tries. CURL_SOCKET_BAD fails that
    // attempt.
    static curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address)
    {
        auto& self = *static_cast<Transfer*>(user);
        if (purpose != CURLSOCKTYPE_IPCXN)
            return CURL_SOCKET_BAD;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const void* bytes = nullptr;
        if (address->family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
        else if (address->family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
        // An address of another family leaves `bytes` null and is refused.
        if (!bytes || !::inet_ntop(address->family, bytes, text.data(), text.size()))
            return CURL_SOCKET_BAD;
        // Whatever libcurl was told, it reaches no address the guard did not check for this request.
        if (std::find(self.m_allowed.begin(), self.m_allowed.end(), std::string(text.data())) == self.m_allowed.end())
            return CURL_SOCKET_BAD;
        // Close-on-exec keeps programs started meanwhile from inheriting the connection. A failed
        // socket() returns -1, which is CURL_SOCKET_BAD here.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    const WebURLGuard::Checked& m_checked;
    Abort& m_abort;
    std::vector<std::string> m_allowed;
    int m_status = 0;
    std::string m_type;
    std::optional<std::string> m_charset;
    std::optional<std::string> m_length;
    std::optional<std::string> m_location;
    // Set by the final head, not by interim ones.
    bool m_headComplete = false;
    bool m_redirect = false;
    // Why a callback stopped the transfer; none if it did not.
    std::optional<WebToolError::Kind> m_refusal;
    std::string m_body;
};

// A redirect's target made absolute against the URL that answered.
std::optional<std::string> resolvedAgainst(const std::string& base, const std::string& reference)
{
    // c_str() would end at the null byte, and a shorter reference than the one received would be
    // resolved.
    if (reference.find('\0') != std::string::npos)
        return std::nullopt;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Setting a URL on a handle that already holds one resolves it against the first: with a base
    // path of /a/b, "c" gives /a/c and "/c" gives /c. An absolute reference replaces the base,
    // whatever its scheme; the check of the next hop judges the result.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string resolved(text);
    // The text was allocated by libcurl and must be released by it, after the copy.
    curl_free(text);
    return resolved;
}

// Parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<Result<std::string>> fetchWith(WebFetcher::Options options, std::string url, CancellationToken cancellation)
{
    // One source for both ends of the fetch: the caller's cancellation and the deadline.
    const auto deadline = Clock::now() + options.deadline;
    CancellationSource stop;
    const auto abort = std::make_shared<Abort>();
    // Tells the deadline from the caller's cancellation, as both arrive through `stop`.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timedOut = true;
        stop.cancel();
    });
    timer.start(options.deadline);
    auto fromCaller = cancellation.onCancel([&stop] { stop.cancel(); });
    auto toTransfer = stop.token().onCancel([abort] { abort->cancel(); });
    // A timeout is reported as a failed fetch, but if the caller cancelled too, the cancellation
    // stands. Other errors pass unchanged.
    const auto ended = [&](Error error) -> Error {
        if (error.is<CancellationError>() && timedOut && !cancellation.isCancelled())
            return WebToolError{WebToolError::failed};
        return error;
    };

    std::string current = std::move(url);
    for (int redirects = 0;;) {
        if (stop.isCancelled())
            co_return ended(CancellationError{});
        auto checked = co_await WebURLGuard::validate(current, options.resolve, stop.token(), options.isPublic);
        if (!checked)
            co_return ended(checked.error());
        // The deadline covers the whole fetch, not each hop: if checks and earlier hops took 12 of
        // 30 seconds, this request gets 18.
        const auto timeLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The clock can be past the deadline before the timer's event has been handled.
        if (timeLeft.count() <= 0)
            co_return WebToolError{WebToolError::failed};
        // The closure owns the checked request, which Transfer holds by reference, and shares the
        // abort object, so both last as long as the worker needs them.
        std::function<Result<Hop>()> work = [request = std::move(*checked), abort, timeLeft] {
            Transfer transfer(request, *abort);
            return transfer.run(timeLeft);
        };
        // The wait lasts until the worker returns: a cancellation wakes the transfer, which ends at once.
        auto hop = co_await runBlocking<Hop>(transfers(), std::move(work));
        if (!hop)
            co_return ended(hop.error());
        if (!hop->redirect)
            co_return std::move(hop->text);
        // With a limit of N, up to N + 1 requests are made; the redirect after the last of them is
        // refused.
        if (redirects == WebFetcher::maxRedirects)
            co_return WebToolError{WebToolError::redirects};
        // An empty "Location" names no place; resolved, it would be the folder of the page that answered.
        if (!hop->location || hop->location->empty())
            co_return WebToolError{WebToolError::unsafeURL};
        auto next = resolvedAgainst(current, *hop->location);
        if (!next)
            co_return WebToolError{WebToolError::unsafeURL};
        // The new URL is not trusted yet: the next round sends it through the same check as the
        // first.
        current = std::move(*next);
        ++redirects;
    }
}

} // namespace

// The options are copied into the coroutine, so the running fetch does not refer back to this
// object.
QCoro::Task<Result<std::string>> WebFetcher::fetch(std::string url, CancellationToken cancellation) const
{
    return fetchWith(m_options, std::move(url), std::move(cancellation));
}

} // namespace qm
