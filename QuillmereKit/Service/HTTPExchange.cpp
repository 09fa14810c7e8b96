/*
 * Sends one request over its own TCP or TLS socket and decodes the answer step by step, as a state
 * machine that moves from connecting to head to body and ends as complete or failed. Socket events
 * and read() both lead into pump(), which parses as far as it can and returns instead of blocking.
 * Bytes go from the socket into m_input, where lines are cut off and framing is removed, and then
 * into m_body, from which read() serves the caller. When m_body is full, decoding stops until
 * read() makes room. The phase is changed before the socket is aborted, so the signals that causes
 * find the exchange finished.
 */
#include "QuillmereKit/Service/HTTPExchange.h"

#include "QuillmereKit/Service/AppVersion.h"

#include <QByteArrayView>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace qm {

namespace {

// A chunk-size line with its extensions; nothing the service sends comes near it.
constexpr std::int64_t maxChunkLineBytes = 4096;

// The characters HTTP allows in a token, such as a method or a header name. The ranges are spelled
// out in ASCII, so the locale has no influence.
bool isTokenChar(char c)
{
    static constexpr QByteArrayView others("!#$%&'*+-.^_`|~");
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || others.contains(c);
}

bool isToken(QByteArrayView text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// A header value may hold no line break and no NUL: it would end the header early.
bool isSafeValue(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The line without its line break ("\n" or "\r\n").
QByteArrayView withoutLineBreak(const QByteArray& line)
{
    // The view points into the caller's line, which has to outlive it. The order matters: "\r" is
    // at the end only once "\n" is gone, and at most one of each is removed.
    QByteArrayView view(line);
    if (view.endsWith('\n'))
        view.chop(1);
    if (view.endsWith('\r'))
        view.chop(1);
    return view;
}

// "HTTP/1.x SP 3DIGIT [SP reason]": the status, or nothing.
std::optional<int> parseStatusLine(QByteArrayView line)
{
    // "HTTP/1.1 200" is exactly 12 characters, the shortest line accepted: the minor version is at
    // index 7, the blank at 8 and the status at 9 to 11. The size test comes first because the
    // indexing relies on it.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return std::nullopt;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
        return std::nullopt;
    // For "204" this is 2 * 100 + 0 * 10 + 4 = 204. Three digits can also spell 000 to 099, which
    // are no statuses and are refused next.
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status < 100)
        return std::nullopt;
    return status;
}

// The comma-separated items of every value of header `name`, trimmed.
std::vector<QByteArray> listItems(const std::vector<std::pair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    std::vector<QByteArray> items;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // One header "5, 5" and two headers of "5" give the same two items. An empty value gives
        // one empty item, so a header that is present but blank is not mistaken for an absent one.
        for (const QByteArray& item : value.split(','))
            items.push_back(item.trimmed());
    }
    return items;
}

// A Content-Length value: decimal digits only, no larger than a body could ever be here.
std::optional<std::int64_t> parseLength(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    // Eighteen digits are at most 999999999999999999, below the 64-bit limit of about 9.2e18, so
    // the conversion cannot overflow. A sign, which toLongLong() would accept, was refused above.
    return text.toLongLong();
}

// The size at the start of a chunk-size line: hexadecimal digits, then nothing, or extensions
// after ";" (with optional blanks before it).
std::optional<std::int64_t> parseChunkSize(QByteArrayView line)
{
    std::int64_t size = 0;
    qsizetype digits = 0;
    for (; digits < line.size(); ++digits) {
        const char c = line[digits];
        int value = 0;
        if (isDigit(c))
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            break;
        if (digits == 15) // past 2^60: no chunk is that large
            return std::nullopt;
        // For "1a;x" the size goes from 0 to 1, then to 1 * 16 + 10 = 26, and the loop ends at
        // ";". With at most 15 digits the value stays below 2^60; leading zeros count as digits
        // too.
        size = size * 16 + value;
    }
    if (digits == 0)
        return std::nullopt;
    QByteArrayView rest = line.sliced(digits);
    while (rest.startsWith(' ') || rest.startsWith('\t'))
        rest = rest.sliced(1);
    if (!rest.isEmpty() && !rest.startsWith(';'))
        return std::nullopt;
    return size;
}

// Headers the exchange writes itself, whatever the request says.
bool isOwnHeader(const QByteArray& name)
{
    // These describe the connection and the framing, which are decided here. A caller's
    // Content-Length, for example, would stand beside the one computed from the body and could
    // contradict it.
    for (const char* own : {"Host", "Connection", "Content-Length", "Transfer-Encoding", "Accept-Encoding", "Expect",
                            "Upgrade", "TE", "Keep-Alive"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The request head, or nothing when a header could not be sent as it is.
std::optional<QByteArray> requestHead(const PreparedRequest& prepared, const QUrl& url)
{
    // Only path and query make up the target; a fragment in the URL is not sent. An empty path has
    // to become "/", since the request line needs a target.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 address without its brackets. The Host header needs them, or the
    // address's own colons could not be told from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    // The port is named only when it differs from the scheme's default: https on 8443 gives
    // "host:8443", https on 443 just "host". Inside the branch the URL has an explicit port, so
    // port() is not -1.
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    if (!isToken(prepared.method) || !isSafeValue(target) || target.contains(' '))
        return std::nullopt;

    QByteArray head = prepared.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasUserAgent = false;
    for (const QByteArray& name : prepared.request.rawHeaderList()) {
        const QByteArray value = prepared.request.rawHeader(name);
        // This check comes before the skipping of own headers, so a malformed header refuses the
        // whole request even if it would not have been sent.
        if (!isToken(name) || !isSafeValue(value))
            return std::nullopt;
        if (isOwnHeader(name))
            continue;
        // A User-Agent set by the caller is kept; the application's own is added only when there
        // is none.
        hasUserAgent = hasUserAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!hasUserAgent)
        head += "User-Agent: Quillmere/" + QByteArray::fromStdString(AppVersion::marketing()) + "\r\n";
    // The answers are small JSON and an event stream: nothing is gained by compression.
    head += "Accept-Encoding: identity\r\n";
    // A POST or PUT without a body states its empty length, as HTTP clients normally do (some
    // servers refuse one without with 411).
    if (prepared.body)
        head += "Content-Length: " + QByteArray::number(prepared.body->size()) + "\r\n";
    else if (prepared.method == "POST" || prepared.method == "PUT")
        head += "Content-Length: 0\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace

HTTPExchange::HTTPExchange(const PreparedRequest& prepared, QObject* parent) : QObject(parent)
{
    const QUrl url = prepared.request.url();
    const bool secure = url.scheme() == QLatin1String("https");
    auto head = requestHead(prepared, url);
    // The exchange can be finished as soon as it is constructed. No receiver can be connected to
    // finished() yet and none is emitted, so the caller has to check isFinished() afterwards.
    // m_socket stays null here, which is why abort(), fail() and the destructor test it.
    if ((!secure && url.scheme() != QLatin1String("http")) || !head || url.host().isEmpty()) {
        m_phase = Phase::failed;
        m_failure = Failure::malformed;
        return;
    }
    m_requestHead = std::move(*head);
    m_requestBody = prepared.body;

    QSslSocket* tls = secure ? new QSslSocket : nullptr;
    m_socket.reset(tls ? tls : new QTcpSocket);
    // The limit lets TCP slow the server down: once the socket's buffer is full, Qt stops reading
    // from the connection until refill() takes something out.
    m_socket->setReadBufferSize(socketBufferBytes);
    QObject::connect(m_socket.get(), &QAbstractSocket::readyRead, this, &HTTPExchange::pump);
    // Fires for the bytes of the head as well as the body and carries no count, so it says that
    // sending advances, not how far it is.
    QObject::connect(m_socket.get(), &QAbstractSocket::bytesWritten, this, [this] {
        if (!isFinished())
            Q_EMIT uploadProgress();
    });
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &HTTPExchange::onSocketError);
    QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, this, &HTTPExchange::onDisconnected);
    const QString host = url.host(QUrl::FullyEncoded);
    const auto port = static_cast<quint16>(url.port(secure ? 443 : 80));
    if (tls) {
        // The peer's certificate is checked against the system's authorities and the host name; any
        // error ends the handshake.
        QObject::connect(tls, &QSslSocket::encrypted, this, &HTTPExchange::sendRequest);
        // The request is tied to encrypted() and not to connected(), so none of its bytes are
        // written before the handshake has succeeded.
        tls->connectToHostEncrypted(host, port);
    } else {
        QObject::connect(m_socket.get(), &QAbstractSocket::connected, this, &HTTPExchange::sendRequest);
        m_socket->connectToHost(host, port);
    }
}

HTTPExchange::~HTTPExchange()
{
    if (m_socket) {
        // No handler of ours may run while the socket closes under a half-destroyed exchange.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QByteArray HTTPExchange::header(const QByteArray& name) const
{
    // Entries are added line by line while the head arrives, and those of interim answers are
    // dropped again, so the result is final only once hasHead() is true.
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray HTTPExchange::read(std::int64_t maxBytes)
{
    // Zero or less, from an empty buffer or from a maxBytes that is not positive, gives an empty
    // array. That does not mean the end of the body; isFinished() tells that.
    const auto count = std::min<std::int64_t>(maxBytes, m_body.size() - m_bodyPos);
    if (count <= 0)
        return {};
    QByteArray bytes = m_body.mid(m_bodyPos, count);
    m_bodyPos += count;
    if (m_bodyPos == m_body.size()) {
        m_body.clear();
        m_bodyPos = 0;
    }
    // Room was made: decode what the socket already holds.
    if (m_phase == Phase::body)
        pump();
    return bytes;
}

void HTTPExchange::abort()
{
    if (!isFinished())
        fail(Failure::aborted);
    else if (m_socket)
        m_socket->abort();
}

void HTTPExchange::sendRequest()
{
    // Only a connecting exchange may send, so a finished one is left alone and the request cannot
    // go out twice.
    if (m_phase != Phase::connecting)
        return;
    m_phase = Phase::head;
    // Turns off the delay that gathers small packets, so a body written separately from the head
    // is not held back.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(m_requestHead);
    if (m_requestBody)
        m_socket->write(*m_requestBody);
    // write() has copied the bytes into the socket's own buffer, so these copies can be released.
    m_requestHead.clear();
    m_requestBody.reset();
    pump();
}

void HTTPExchange::onDisconnected()
{
    if (isFinished())
        return;
    // The flag is remembered because decoding may be waiting for the reader's room. A later read()
    // then finds it set and can still end the exchange properly.
    m_peerClosed = true;
    if (m_phase == Phase::connecting)
        fail(Failure::connection, QAbstractSocket::RemoteHostClosedError);
    else
        pump();
}

void HTTPExchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (isFinished())
        return;
    // The server closing the connection ends an unframed body; anywhere else, what has arrived
    // decides (pump() fails the exchange when something is missing).
    if (error == QAbstractSocket::RemoteHostClosedError && m_phase != Phase::connecting) {
        m_peerClosed = true;
        pump();
        return;
    }
    fail(Failure::connection, error);
}

void HTTPExchange::pump()
{
    // No return after a completed head: the first body bytes often arrive together with it, and no
    // further readyRead() would come for them.
    if (m_phase == Phase::head && !pumpHead())
        return;
    if (m_phase == Phase::body)
        pumpBody();
}

// Reads the head line by line: first a status line, then headers until a blank line, which
// endOfHead() judges. True means the body is to be read now; false means to wait for more bytes or
// that the exchange has ended.
bool HTTPExchange::pumpHead()
{
    while (m_phase == Phase::head) {
        QByteArray raw;
        // Each line may use only what is left of the total. After 65000 bytes the next line may
        // have 536, its line break included, so a head of exactly maxHeadBytes still passes.
        switch (takeLine(maxHeadBytes - m_headBytes, raw)) {
        case Line::tooLong: fail(Failure::headTooLarge); return false;
        case Line::wait:
            if (m_peerClosed)
                fail(Failure::connection, QAbstractSocket::RemoteHostClosedError);
            return false;
        case Line::taken: break;
        }
        m_headBytes += raw.size();
        const QByteArrayView line = withoutLineBreak(raw);
        if (!m_pendingStatus) {
            if (line.isEmpty())
                continue; // blank lines before the status line are passed over (and counted)
            m_pendingStatus = parseStatusLine(line);
            if (!m_pendingStatus) {
                fail(Failure::malformed);
                return false;
            }
            continue;
        }
        if (line.isEmpty()) {
            if (!endOfHead())
                return false;
            continue;
        }
        // A folded line (starting with a blank) is obsolete, and nothing we talk to sends one.
        const qsizetype colon = line.indexOf(':');
        // A missing colon gives -1 and an empty name 0; both are refused. The token test also
        // refuses a blank before the colon and folded lines, and the value test a stray "\r" or a
        // NUL inside the line.
        if (colon <= 0 || !isToken(line.first(colon)) || !isSafeValue(line)) {
            fail(Failure::malformed);
            return false;
        }
        m_headers.emplace_back(line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
    }
    return m_phase == Phase::body;
}

bool HTTPExchange::endOfHead()
{
    // Taking the status out leaves m_pendingStatus empty, so after an interim answer the next line
    // is read as a new status line.
    const int status = *std::exchange(m_pendingStatus, std::nullopt);
    if (status < 200) {
        // An interim answer; the final one follows, within the same limit. No upgrade was asked for.
        if (status == 101) {
            fail(Failure::malformed);
            return false;
        }
        m_headers.clear();
        return true;
    }
    // The order decides: a status without a body comes first, then Transfer-Encoding, then
    // Content-Length. With neither header the body lasts until the server closes.
    m_framing = Framing::untilClose;
    const auto codings = listItems(m_headers, "Transfer-Encoding");
    const auto lengths = listItems(m_headers, "Content-Length");
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!codings.empty()) {
        // Identity was asked for: chunked is the only coding there may be.
        if (codings.size() != 1 || codings.front().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(Failure::malformed);
            return false;
        }
        m_framing = Framing::chunked;
        m_chunkStep = ChunkStep::size;
    } else if (!lengths.empty()) {
        const auto length = parseLength(lengths.front());
        // Repeated lengths are accepted only when they agree as text: "5, 5" is read as 5, while
        // "5, 6" and even "5, 05" are refused.
        const bool agreeing = std::all_of(lengths.begin(), lengths.end(),
                                          [&](const QByteArray& other) { return other == lengths.front(); });
        if (!length || !agreeing) {
            fail(Failure::malformed);
            return false;
        }
        m_framing = Framing::length;
        m_remaining = *length;
    }
    m_status = status;
    m_phase = Phase::body;
    Q_EMIT headReceived();
    // A receiver of headReceived() may have called abort(), for instance because of the status;
    // nothing may be parsed after that.
    if (m_phase != Phase::body)
        return false;
    // An answer without body bytes is finished at once instead of waiting for the server to close.
    if (m_framing == Framing::none || (m_framing == Framing::length && m_remaining == 0))
        complete();
    return m_phase == Phase::body;
}

// Moves body bytes into m_body until the body ends, the reader's room is used up or the bytes run
// out. As an example, "5", "hello", "", "0", "" as lines run through size (5), data, dataEnd, size
// (0) and trailers, whose blank line completes the body.
void HTTPExchange::pumpBody()
{
    const qsizetype before = m_body.size() - m_bodyPos;
    enum class Step { progressed, needRoom, needBytes };
    // Takes up to `most` body bytes, as far as the reader's room allows.
    const auto takeBytes = [this](std::int64_t most) {
        // Only unread bytes count against the limit: with 60000 of them, 65536 - 60000 = 5536 more
        // are taken.
        const std::int64_t room = bodyAheadBytes - (m_body.size() - m_bodyPos);
        if (room <= 0)
            return Step::needRoom;
        const std::int64_t wanted = std::min(most, room);
        // takeLine() may have read past its line, so what is left in m_input comes first and the
        // socket is asked only when nothing is left. Asking for no more than is wanted keeps the
        // excess in the socket.
        if (buffered() == 0)
            refill(wanted);
        const auto count = std::min<std::int64_t>(buffered(), wanted);
        if (count == 0)
            return Step::needBytes;
        // Read bytes are dropped only once they make up half of the buffer, so the cost of moving
        // the rest stays small for each byte.
        if (m_bodyPos > 0 && m_bodyPos >= m_body.size() / 2) {
            m_body.remove(0, m_bodyPos);
            m_bodyPos = 0;
        }
        m_body.append(m_input.constData() + m_inputPos, count);
        m_inputPos += count;
        // m_scanned counts from m_inputPos, which has just moved, so the old count would make
        // takeLine() skip bytes it has not searched.
        m_scanned = 0;
        if (m_framing != Framing::untilClose)
            m_remaining -= count;
        return Step::progressed;
    };
    Step step = Step::progressed;
    while (m_phase == Phase::body && step == Step::progressed) {
        switch (m_framing) {
        case Framing::none: complete(); break;
        case Framing::length:
            step = takeBytes(m_remaining);
            if (m_remaining == 0)
                complete();
            break;
        // The loop cannot complete this framing; only the server's close does, below.
        case Framing::untilClose: step = takeBytes(std::numeric_limits<std::int64_t>::max()); break;
        case Framing::chunked: {
            QByteArray raw;
            switch (m_chunkStep) {
            case ChunkStep::size: {
                const Line taken = takeLine(maxChunkLineBytes, raw);
                if (taken == Line::wait) {
                    step = Step::needBytes;
                    break;
                }
                // A line that is too long and one that does not parse both give no size and end as
                // malformed.
                const auto size = taken == Line::taken ? parseChunkSize(withoutLineBreak(raw)) : std::nullopt;
                if (!size) {
                    fail(Failure::malformed);
                    break;
                }
                m_remaining = *size;
                m_chunkStep = *size == 0 ? ChunkStep::trailers : ChunkStep::data;
                break;
            }
            case ChunkStep::data:
                step = takeBytes(m_remaining);
                if (m_remaining == 0) {
                    m_chunkStep = ChunkStep::dataEnd;
                    step = Step::progressed;
                }
                break;
            case ChunkStep::dataEnd: {
                // Two bytes are enough for "\r\n", and a bare "\n" passes too. Anything else means
                // that the chunk's data did not end where its size said.
                const Line taken = takeLine(2, raw);
                if (taken == Line::wait) {
                    step = Step::needBytes;
                    break;
                }
                if (taken != Line::taken || !withoutLineBreak(raw).isEmpty()) {
                    fail(Failure::malformed);
                    break;
                }
                m_chunkStep = ChunkStep::size;
                break;
            }
            case ChunkStep::trailers: {
                const Line taken = takeLine(maxHeadBytes - m_trailerBytes, raw);
                if (taken == Line::wait) {
                    step = Step::needBytes;
                    break;
                }
                if (taken == Line::tooLong) {
                    fail(Failure::headTooLarge);
                    break;
                }
                // Trailers are counted but not kept; the blank line after them ends the body, and
                // without any trailers it is the first line read here.
                m_trailerBytes += raw.size();
                if (withoutLineBreak(raw).isEmpty())
                    complete();
                break;
            }
            }
            break;
        }
        }
    }
    // Everything that will ever arrive is in: an unframed body ends here, a framed one is cut short.
    if (m_phase == Phase::body && step == Step::needBytes && m_peerClosed && m_socket->bytesAvailable() == 0) {
        // Waiting for room does not lead here: bytes may still be in the socket then, and read()
        // will pump again.
        if (m_framing == Framing::untilClose)
            complete();
        else
            fail(Failure::connection, QAbstractSocket::RemoteHostClosedError);
    }
    // Unread bytes are compared, not buffer sizes, because dropping read bytes shrinks the buffer.
    // It is emitted at most once per call, and may follow finished(), which complete() emits
    // inside the loop.
    if (m_body.size() - m_bodyPos > before)
        Q_EMIT bodyReady();
}

// Cuts the next line, its "\n" included, off the input if it fits within `limit` bytes. On wait
// the partial line stays in m_input and m_scanned remembers how far it was searched, so a line
// arriving in many pieces is not searched from its start each time.
HTTPExchange::Line HTTPExchange::takeLine(std::int64_t limit, QByteArray& line)
{
    for (;;) {
        const std::int64_t available = buffered();
        const auto searchable = std::min(available, limit);
        if (m_scanned < searchable) {
            const auto at = QByteArrayView(m_input).sliced(m_inputPos + m_scanned, searchable - m_scanned).indexOf('\n');
            if (at >= 0) {
                const qsizetype length = m_scanned + at + 1;
                line = m_input.mid(m_inputPos, length);
                m_inputPos += length;
                m_scanned = 0;
                return Line::taken;
            }
            m_scanned = searchable;
        }
        // `limit` bytes are there and none of them is a line break, so the line cannot fit any
        // more. A limit of 0 ends here at once.
        if (available >= limit)
            return Line::tooLong;
        refill(limit - available);
        // The socket had nothing to add. As long as it does add bytes, the loop searches them
        // before giving up.
        if (buffered() == available)
            return Line::wait;
    }
}

void HTTPExchange::refill(std::int64_t most)
{
    if (most <= 0 || !m_socket)
        return;
    // m_scanned is relative to m_inputPos, so it stays right when the consumed bytes in front are
    // removed.
    if (m_inputPos > 0 && m_inputPos >= m_input.size() / 2) {
        m_input.remove(0, m_inputPos);
        m_inputPos = 0;
    }
    m_input.append(m_socket->read(most));
}

void HTTPExchange::complete()
{
    // Set before abort(), whose disconnected() signal may come back into onDisconnected() at once.
    // m_body is left alone, so the reader can still fetch what was decoded.
    m_phase = Phase::complete;
    m_input.clear();
    m_inputPos = m_scanned = 0;
    // Nothing after the answer is read: the connection is not used again.
    m_socket->abort();
    Q_EMIT finished();
}

void HTTPExchange::fail(Failure failure, QAbstractSocket::SocketError error)
{
    // The first outcome stands: a later failure cannot overwrite it, and finished() is not emitted
    // a second time.
    if (isFinished())
        return;
    m_phase = Phase::failed;
    m_failure = failure;
    m_connectionError = error;
    m_input.clear();
    m_inputPos = m_scanned = 0;
    if (m_socket)
        m_socket->abort();
    Q_EMIT finished();
}

} // namespace qm
