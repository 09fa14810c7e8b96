/*
 * Runs an HTTP server on the loopback address and gives tests a locked view of what it knows.
 * start() binds the port, then hands the socket to a listening thread; every routed request goes
 * to State::serve. Settings, tokens, scripted rounds and records live in the shared State, which
 * the connection threads use at the same time as the caller, so the accessors here take its mutex
 * or leave that to a State method. stop() undoes start(), after which start() may be called again.
 */
#include "DevService.h"

#include "DevServiceState.h"
#include "DevSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace qmdev {

std::string RecordedRequest::header(const std::string& lowerCaseName) const
{
    // The lookup is exact, so the name must be given in lower case as the record stores it. Of a
    // repeated header, one value is returned.
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& lowerCaseName) const
{
    return headers.find(lowerCaseName) != headers.end();
}

// MARK: - Life cycle

DevService::DevService(DevServiceOptions options) : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    if (m_state->options.readyToken)
        m_state->tokens.insert(*m_state->options.readyToken);
}

DevService::~DevService() { stop(); }

bool DevService::start()
{
    auto* state = m_state.get();
    // A second start() while running changes nothing and reports success.
    if (state->server)
        return true;
    if (state->options.dataDir) {
        std::error_code ignored;
        std::filesystem::create_directories(*state->chatsDir(), ignored);
    }
    auto server = std::make_unique<httplib::Server>();
    // httplib takes ownership of the queue this returns and deletes it.
    server->new_task_queue = [] { return new ConnectionThreads(512); };
    server->set_keep_alive_timeout(state->options.requestWait.count());
    server->set_read_timeout(state->options.ioTimeout.count(), 0);
    server->set_write_timeout(state->options.ioTimeout.count(), 0);
    server->set_payload_max_length(kMaxPayload);
    server->set_tcp_nodelay(true);
    // Copied into the handler below, so the choice is fixed for as long as this server runs.
    const bool compress = state->options.compressResponses;
    server->set_pre_routing_handler([compress](const httplib::Request& req, httplib::Response&) {
        // The request object is ours to change here; dropping Accept-Encoding keeps answers
        // byte for byte as written. The original value is kept for the record.
        if (!compress && req.has_header("Accept-Encoding")) {
            auto& mutableRequest = const_cast<httplib::Request&>(req);
            auto value = req.get_header_value("Accept-Encoding");
            mutableRequest.headers.erase("Accept-Encoding");
            mutableRequest.headers.emplace("X-DevService-Accept-Encoding", value);
        }
        // A request with neither Content-Length nor Transfer-Encoding has an empty body (RFC 9112,
        // 6.3); httplib would wait for the connection to close instead, and then answer 400.
        if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") && !req.has_header("Content-Length")
            && !req.has_header("Transfer-Encoding"))
        {
            auto& mutableRequest = const_cast<httplib::Request&>(req);
            mutableRequest.headers.emplace("Content-Length", "0");
            mutableRequest.headers.emplace("X-DevService-Added-Length", "1"); // not the client's: left out of the record
        }
        // Lets httplib go on to the routes, with the headers as changed above.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Holds a plain pointer to the state. That works because stop(), which the destructor also
    // calls, joins the listening thread before the state can go away.
    auto handler = [state](const httplib::Request& req, httplib::Response& res) { state->serve(req, res); };
    // One catch-all pattern per method, so choosing the endpoint is left to serve().
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    // An exception that escapes a handler becomes a 500 answer, and the service keeps running.
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answerError(res, 500, "The development service failed.", "server_error");
    });

    const int port = state->options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                              : (server->bind_to_port("127.0.0.1", state->options.port)
                                                     ? state->options.port
                                                     : -1);
    // The server is still a local here, so a failed bind discards it and leaves state->server
    // empty for another try.
    if (port <= 0)
        return false;
    {
        std::lock_guard lock(state->mutex);
        // Clears what an earlier stop() set. It has to happen before the thread starts, or the
        // first held streams would end at once.
        state->stopping = false;
        state->boundPort = port;
    }
    state->server = std::move(server);
    auto* raw = state->server.get();
    // Shared with the thread so that the wait below also ends when listening fails straight away
    // and is_running() never turns true.
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    state->thread = std::thread([raw, listenEnded] {
        raw->listen_after_bind();
        listenEnded->store(true);
    });
    // The socket is already listening, but the server's stop() only works once its loop runs:
    // wait for it, so a stop() right after start() cannot hang.
    while (!raw->is_running() && !listenEnded->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return raw->is_running();
}

// The order matters: raise the flag, wake the streams that wait on it, tell the server to stop,
// join, and only then destroy the server the thread was using. Without the wake-up a held stream
// could keep the join waiting for up to a minute. Does nothing when not started.
void DevService::stop()
{
    auto* state = m_state.get();
    if (!state->server)
        return;
    {
        std::lock_guard lock(state->mutex);
        // Set under the mutex so that a stream which has just tested the flag cannot fall asleep
        // after the notification has passed.
        state->stopping = true;
    }
    state->wake.notify_all();
    state->server->stop();
    if (state->thread.joinable())
        state->thread.join();
    state->server.reset();
}

int DevService::port() const
{
    std::lock_guard lock(m_state->mutex);
    // stop() does not clear this, so the last bound port can still be read afterwards.
    return m_state->boundPort;
}

std::string DevService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

// MARK: - Configuration and inspection

void DevService::setAccount(DevAccount account)
{
    std::lock_guard lock(m_state->mutex);
    m_state->account = std::move(account);
}

DevAccount DevService::account() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->account;
}

std::string DevService::issueToken() { return m_state->newToken(); }

void DevService::revokeToken(const std::string& token)
{
    std::lock_guard lock(m_state->mutex);
    // Erasing an unknown token does nothing.
    m_state->tokens.erase(token);
}

bool DevService::isTokenValid(const std::string& token) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->tokens.count(token) != 0;
}

std::size_t DevService::validTokenCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->tokens.size();
}

std::string DevService::approveAuthorization(const std::string& codeChallenge) { return m_state->newCode(codeChallenge); }

void DevService::setCatalog(nlohmann::ordered_json catalog)
{
    std::lock_guard lock(m_state->mutex);
    m_state->catalog = std::move(catalog);
}

nlohmann::ordered_json DevService::catalog() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->catalog;
}

void DevService::queueChatRounds(std::vector<ChatRound> rounds)
{
    std::lock_guard lock(m_state->mutex);
    // Added behind the rounds already waiting; chat() takes them from the front.
    for (auto& round : rounds)
        m_state->rounds.push_back(std::move(round));
}

std::size_t DevService::queuedChatRounds() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->rounds.size();
}

std::size_t DevService::openChatStreams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->openChatStreams;
}

std::size_t DevService::mostOpenChatStreams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->mostOpenChatStreams;
}

void DevService::releaseHeldStreams()
{
    {
        std::lock_guard lock(m_state->mutex);
        // A counter and not a flag: each request compares it with the value at its own arrival, so
        // one release frees those that came before it and leaves later ones to hold.
        ++m_state->streamReleases;
    }
    m_state->wake.notify_all();
}

void DevService::setTokenDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_state->mutex);
    // chat() reads the delay once per request, so streams already under way keep their old pace.
    m_state->options.tokenDelay = delay;
}

void DevService::addCannedResponse(std::string method, std::string path, CannedResponse response, int times)
{
    std::lock_guard lock(m_state->mutex);
    m_state->canned.push_back({std::move(method), std::move(path), std::move(response), times});
}

void DevService::clearCannedResponses()
{
    std::lock_guard lock(m_state->mutex);
    m_state->canned.clear();
}

// Returns copies made under the lock, because running streams still change their records. A copy
// does not follow later changes: finished may be false in it and true in the next one.
std::vector<RecordedRequest> DevService::requests() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> copies;
    for (const auto& record : m_state->records)
        copies.push_back(*record);
    return copies;
}

std::vector<RecordedRequest> DevService::requests(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> copies;
    // Both must match exactly; the "*" of addCannedResponse has no special meaning here.
    for (const auto& record : m_state->records)
        if (record->method == method && record->path == path)
            copies.push_back(*record);
    return copies;
}

std::size_t DevService::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records.size();
}

std::size_t DevService::requestCount(const std::string& method, const std::string& path) const
{
    // Takes no lock itself, since requests() locks the same mutex.
    return requests(method, path).size();
}

void DevService::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    // Only empties the list. A running chat stream holds its own pointer to its record and goes on
    // writing to it, but that record no longer shows up in requests().
    m_state->records.clear();
}

std::optional<std::string> DevService::savedChat(const std::string& id) const
{
    // loadChat locks for itself when it needs to. The identifier is used as given, without the
    // canonical form chatById makes, so it must match the stored spelling.
    auto chat = m_state->loadChat(id);
    if (!chat)
        return std::nullopt;
    return chat->body;
}

// Loads every chat to count them, so files that do not parse are not counted, and in memory only
// the current owner's chats are.
std::size_t DevService::savedChatCount() const { return m_state->loadChats().size(); }

std::vector<std::string> DevService::bugReports() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bugReports;
}

} // namespace qmdev
