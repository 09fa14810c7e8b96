#pragma once

// A local stand-in for the Quillmere inference service, for tests and demos. It speaks the
// service's HTTP API on 127.0.0.1 (browser sign-in with PKCE, account, catalog, saved chats, web
// search, bug reports and the streamed chat endpoint with a deterministic scripted model) and
// can be told to misbehave. It shares no code with the product.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmdev {

struct DevServiceOptions {
    int port = 0;                                   // 0: any free port
    std::optional<std::filesystem::path> dataDir;   // saved chats live here; in memory when absent
    std::optional<std::string> readyToken;          // a bearer token of the development account
    std::chrono::milliseconds tokenDelay{0};        // pause between streamed chat events
    bool compressResponses = false;                 // honour the client's Accept-Encoding
    // How long a connection may stay silent before its first (or next) request begins, and how long
    // a request may take to arrive or an answer to be taken, before the service drops the connection.
    std::chrono::seconds requestWait{1};
    std::chrono::seconds ioTimeout{5};
};

// The account every sign-in and every token belongs to.
struct DevAccount {
    std::optional<std::string> id = "0D5F7A52-6C1B-4E59-9B9A-2F1C3D4E5A61";
    std::string email = "developer@quillmere.test";
    bool zeroRetention = false;
    std::uint64_t balanceMicroUSD = 25'000'000;
    std::uint64_t heldMicroUSD = 0;
};

// One request as the service received it.
struct RecordedRequest {
    std::uint64_t sequence = 0;
    std::string method;
    std::string path;    // without the query
    std::string query;   // raw, without "?"
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
    int status = 0;              // the status answered
    bool finished = false;       // the answer was completely written, or abandoned
    bool closedByClient = false; // the client went away before the answer was complete

    std::string header(const std::string& lowerCaseName) const;
    bool hasHeader(const std::string& lowerCaseName) const;
};

// A fixed answer that replaces the normal handling of matching requests (faults, odd bodies,
// redirects, cookies, oversized or slow answers, dropped connections).
struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // e.g. {"Location", ...}, {"Set-Cookie", ...}
    std::optional<std::string> contentType = std::string("application/json"); // none: no Content-Type
    std::string body;
    std::size_t repeat = 1;                           // the body is sent this many times
    std::size_t chunkSize = 0;                        // > 0: written in pieces of this many bytes...
    std::chrono::milliseconds chunkDelay{0};          // ...each after this pause (slow drip)
    std::optional<std::size_t> disconnectAfterBytes;  // the connection is dropped after this many body bytes
    // Explicit holds, released by releaseHeldStreams() (a minute at most): an answer that is "in
    // flight" for exactly as long as a test needs, however loaded the machine.
    bool holdBeforeHead = false;                      // nothing is answered before the release
    std::optional<std::size_t> holdBeforeByte;        // the head and this many body bytes, then the rest after it
};

struct ScriptedToolCall {
    std::string id;
    std::string name;
    std::string arguments;       // JSON text, sent as given
    std::size_t argumentPieces = 1; // the arguments are split over this many deltas
    std::string type = "function";
};

// One scripted inference round: what the next POST /api/chat streams.
struct ChatRound {
    std::vector<std::string> text;               // one chunk per piece
    std::vector<ScriptedToolCall> toolCalls;
    std::optional<std::string> finishReason;     // default: "tool_calls" with calls, else "stop"
    bool sendUsage = true;
    bool sendBilling = true;
    std::optional<nlohmann::ordered_json> billing; // the billing record to send; default a settled charge
    std::optional<nlohmann::ordered_json> errorAfterText; // an {"error": ...} event after the text
    bool errorAsNamedEvent = false;              // send that error bare, as an event named "error"
    std::optional<std::size_t> disconnectAfterEvents; // drop the connection after this many events
    bool omitDone = false;                       // end the body without "data: [DONE]"
    bool holdOpenAfterDone = false;              // after [DONE], keep the connection open until the client closes it
    std::optional<std::size_t> holdBeforeEvent;  // wait before this event until releaseHeldStreams() (a minute at most)
    std::vector<std::string> rawEvents;          // when given, these exact bytes are sent (one write each), nothing else
    std::string contentType = "text/event-stream";
    std::optional<int> status;                   // a non-2xx status answers with an error envelope instead
};

class DevService {
public:
    explicit DevService(DevServiceOptions options = {});
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own. False when the port cannot be bound.
    bool start();
    void stop();
    int port() const;
    std::string baseUrl() const; // "http://127.0.0.1:PORT"

    // Accounts and tokens.
    void setAccount(DevAccount account);
    DevAccount account() const;
    std::string issueToken();                   // a new valid bearer token
    void revokeToken(const std::string& token); // the service forgets it: further use answers 401
    bool isTokenValid(const std::string& token) const;
    std::size_t validTokenCount() const;

    // Browser sign-in without a browser: the code the approve button would hand out.
    std::string approveAuthorization(const std::string& codeChallenge);

    // The catalog answered by GET /api/catalog ({"models": [...]}).
    void setCatalog(nlohmann::ordered_json catalog);
    nlohmann::ordered_json catalog() const;

    // Chat scripting: rounds are served in order to the following chat requests; with none
    // queued the built-in model answers (see README.md).
    void queueChatRounds(std::vector<ChatRound> rounds);
    std::size_t queuedChatRounds() const;
    void setTokenDelay(std::chrono::milliseconds delay);
    // Lets every stream that waits at its holdBeforeEvent, and every canned answer that waits at
    // its hold, go on.
    void releaseHeldStreams();
    // Chat streams open now, and the most that were open at once. A stream counts from its request
    // until just before its last event is written, so a client that waits for the end of one stream
    // before it posts the next is never counted twice.
    std::size_t openChatStreams() const;
    std::size_t mostOpenChatStreams() const;

    // Faults: the next `times` requests with this method and path (the path without its query;
    // "*" matches any method or path) get the canned answer. times < 0: until cleared.
    void addCannedResponse(std::string method, std::string path, CannedResponse response, int times = 1);
    void clearCannedResponses();

    // What the service saw.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t requestCount() const;
    std::size_t requestCount(const std::string& method, const std::string& path) const;
    void clearRequests();

    // Saved chats (the stored bodies, by upper-case identifier).
    std::optional<std::string> savedChat(const std::string& id) const;
    std::size_t savedChatCount() const;
    std::vector<std::string> bugReports() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace qmdev
