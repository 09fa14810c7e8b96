#include "DevService.h"

#include "ScriptedModel.h"
#include "DevSupport.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace qmdev {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxChatBody = 1'048'576;      // the client's own limit for a saved chat
constexpr std::size_t kMaxBugReport = 29'360'128;    // 28 MiB, as the client allows
constexpr std::size_t kMaxPayload = 64u * 1024 * 1024; // above this httplib itself refuses
constexpr auto kCodeLifetime = std::chrono::minutes(10);

Json errorEnvelope(const std::string& message, const std::string& type, const std::optional<std::string>& code = {},
                   const std::optional<std::string>& param = {})
{
    Json error = {{"message", message}, {"type", type}};
    if (code)
        error["code"] = *code;
    if (param)
        error["param"] = *param;
    return Json{{"error", error}};
}

void answerJson(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message, const std::string& type,
                 const std::optional<std::string>& code = {}, const std::optional<std::string>& param = {})
{
    answerJson(res, status, errorEnvelope(message, type, code, param));
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

Json defaultCatalog()
{
    auto model = [](const char* id, const char* name, bool available, const char* description, bool tools,
                    std::int64_t context) {
        return Json{{"id", id},
                    {"display_name", name},
                    {"available", available},
                    {"description", description},
                    {"capabilities", {{"tool_calling", tools}, {"response_format", false}}},
                    {"context_tokens", context},
                    {"max_output_tokens", 8192},
                    {"default_output_tokens", 1024},
                    {"pricing",
                     {{"input_usd_per_mtok", "3.00"}, {"cached_input_usd_per_mtok", "0.30"}, {"output_usd_per_mtok", "15.00"}}}};
    };
    return Json{{"models", Json::array({
        model("dev/offline", "Offline Model", false, "Listed but not available.", false, 32768),
        model("dev/echo", "Echo", true, "Repeats what it is told, word by word.", true, 131072),
        model("dev/echo-small", "Echo Small", true, "A small echo model without tools.", false, 16384),
    })}};
}

} // namespace

std::string RecordedRequest::header(const std::string& lowerCaseName) const
{
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& lowerCaseName) const
{
    return headers.find(lowerCaseName) != headers.end();
}

struct StoredChat {
    std::string body;
    std::string title;
    std::string updatedAt;
};

struct DevService::State {
    DevServiceOptions options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = 0;

    DevAccount account;
    std::set<std::string> tokens;
    struct PendingAuthorization {
        std::string state;
        std::string challenge;
    };
    std::map<std::string, PendingAuthorization> authorizeRequests;
    struct IssuedCode {
        std::string challenge;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, IssuedCode> codes;
    Json catalog = defaultCatalog();
    std::deque<ChatRound> rounds;
    std::uint64_t chatCounter = 0;
    std::uint64_t streamReleases = 0; // counts releaseHeldStreams()
    std::size_t openChatStreams = 0;
    std::size_t mostOpenChatStreams = 0;

    struct Canned {
        std::string method;
        std::string path;
        CannedResponse response;
        int times;
    };
    std::vector<Canned> canned;

    std::vector<std::shared_ptr<RecordedRequest>> records;
    std::uint64_t nextSequence = 1;

    std::map<std::string, StoredChat> chats; // used without a data folder
    std::vector<std::string> bugReports;

    // Waits, waking early when the service stops; false when it is stopping.
    bool sleepFor(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, delay, [this] { return stopping; });
        return !stopping;
    }
    std::uint64_t releasesSoFar() const
    {
        std::lock_guard lock(mutex);
        return streamReleases;
    }
    // Waits for a releaseHeldStreams() after the `seen`th (a minute at most); false when stopping.
    bool holdUntilReleased(std::uint64_t seen)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::minutes(1), [this, seen] { return stopping || streamReleases > seen; });
        return !stopping;
    }
    bool isStopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void serve(const httplib::Request& req, httplib::Response& res);
    std::shared_ptr<RecordedRequest> record(const httplib::Request& req);
    std::optional<CannedResponse> takeCanned(const std::string& method, const std::string& path);
    void serveCanned(const CannedResponse& canned, httplib::Response& res, std::shared_ptr<RecordedRequest> record);
    bool authorized(const httplib::Request& req, httplib::Response& res);

    void authorizePage(const httplib::Request& req, httplib::Response& res);
    void authorizeDecision(const httplib::Request& req, httplib::Response& res, bool approve);
    void exchangeToken(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void accountAnswer(httplib::Response& res);
    void listChats(httplib::Response& res);
    void chatById(const httplib::Request& req, httplib::Response& res, const std::string& rawId);
    void webSearch(const httplib::Request& req, httplib::Response& res);
    void bugReport(const httplib::Request& req, httplib::Response& res);
    void chat(const httplib::Request& req, httplib::Response& res, std::shared_ptr<RecordedRequest> record);

    std::string newToken()
    {
        auto token = "qmdev_" + randomBase64Url(24);
        std::lock_guard lock(mutex);
        tokens.insert(token);
        return token;
    }
    std::string newCode(const std::string& challenge)
    {
        auto code = randomBase64Url(24);
        std::lock_guard lock(mutex);
        codes[code] = {challenge, std::chrono::steady_clock::now() + kCodeLifetime};
        return code;
    }

    // Saved chats, in memory or as one file per chat in the data folder.
    std::optional<std::filesystem::path> chatsDir() const
    {
        if (!options.dataDir)
            return std::nullopt;
        return *options.dataDir / "chats";
    }
    std::map<std::string, StoredChat> loadChats() const;
    std::optional<StoredChat> loadChat(const std::string& id) const;
    bool storeChat(const std::string& id, const StoredChat& chat);
    bool removeChat(const std::string& id);
    void charge(std::uint64_t microUSD)
    {
        std::lock_guard lock(mutex);
        account.balanceMicroUSD -= std::min(account.balanceMicroUSD, microUSD);
    }
};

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
    if (state->server)
        return true;
    if (state->options.dataDir) {
        std::error_code ignored;
        std::filesystem::create_directories(*state->chatsDir(), ignored);
    }
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(5, 0);
    server->set_write_timeout(5, 0);
    server->set_payload_max_length(kMaxPayload);
    server->set_tcp_nodelay(true);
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
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [state](const httplib::Request& req, httplib::Response& res) { state->serve(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answerError(res, 500, "The development service failed.", "server_error");
    });

    const int port = state->options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                              : (server->bind_to_port("127.0.0.1", state->options.port)
                                                     ? state->options.port
                                                     : -1);
    if (port <= 0)
        return false;
    {
        std::lock_guard lock(state->mutex);
        state->stopping = false;
        state->boundPort = port;
    }
    state->server = std::move(server);
    auto* raw = state->server.get();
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

void DevService::stop()
{
    auto* state = m_state.get();
    if (!state->server)
        return;
    {
        std::lock_guard lock(state->mutex);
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
        ++m_state->streamReleases;
    }
    m_state->wake.notify_all();
}

void DevService::setTokenDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_state->mutex);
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
    return requests(method, path).size();
}

void DevService::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->records.clear();
}

std::optional<std::string> DevService::savedChat(const std::string& id) const
{
    auto chat = m_state->loadChat(id);
    if (!chat)
        return std::nullopt;
    return chat->body;
}

std::size_t DevService::savedChatCount() const { return m_state->loadChats().size(); }

std::vector<std::string> DevService::bugReports() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bugReports;
}

// MARK: - Dispatch

std::shared_ptr<RecordedRequest> DevService::State::record(const httplib::Request& req)
{
    auto entry = std::make_shared<RecordedRequest>();
    entry->method = req.method;
    auto query = req.target.find('?');
    entry->path = req.path;
    entry->query = query == std::string::npos ? std::string() : req.target.substr(query + 1);
    for (const auto& [name, value] : req.headers) {
        auto key = lower(name);
        if (key == "x-devservice-accept-encoding")
            key = "accept-encoding";
        else if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
            continue; // httplib's own bookkeeping, not sent by the client
        else if (key == "x-devservice-added-length")
            continue;
        else if (key == "content-length" && req.has_header("X-DevService-Added-Length"))
            continue;
        entry->headers.emplace(key, value);
    }
    entry->body = req.body;
    std::lock_guard lock(mutex);
    entry->sequence = nextSequence++;
    records.push_back(entry);
    return entry;
}

std::optional<CannedResponse> DevService::State::takeCanned(const std::string& method, const std::string& path)
{
    std::lock_guard lock(mutex);
    for (auto it = canned.begin(); it != canned.end(); ++it) {
        if ((it->method != "*" && it->method != method) || (it->path != "*" && it->path != path))
            continue;
        auto response = it->response;
        if (it->times > 0 && --it->times == 0)
            canned.erase(it);
        return response;
    }
    return std::nullopt;
}

void DevService::State::serve(const httplib::Request& req, httplib::Response& res)
{
    auto entry = record(req);
    auto settle = [&] {
        std::lock_guard lock(mutex);
        entry->status = res.status;
        if (!res.content_provider_)
            entry->finished = true;
    };
    if (auto canned = takeCanned(req.method, req.path)) {
        if (canned->holdBeforeHead && !holdUntilReleased(releasesSoFar())) {
            answerError(res, 503, "The development service is stopping.", "server_error");
            settle();
            return;
        }
        serveCanned(*canned, res, entry);
        settle();
        return;
    }

    const std::string& path = req.path;
    const std::string& method = req.method;
    static const std::string chatsPrefix = "/api/chats/";
    try {
        if (path == "/desktop/authorize" && method == "GET")
            authorizePage(req, res);
        else if (path == "/desktop/authorize/approve" && method == "GET")
            authorizeDecision(req, res, true);
        else if (path == "/desktop/authorize/deny" && method == "GET")
            authorizeDecision(req, res, false);
        else if (path == "/api/desktop/token" && method == "POST")
            exchangeToken(req, res);
        else if (path == "/api/catalog" && method == "GET") {
            std::lock_guard lock(mutex);
            answerJson(res, 200, catalog);
        } else if (path == "/api/logout" && method == "POST")
            logout(req, res);
        else if (path == "/api/account" && method == "GET") {
            if (authorized(req, res))
                accountAnswer(res);
        } else if (path == "/api/chats" && method == "GET") {
            if (authorized(req, res))
                listChats(res);
        } else if (path.rfind(chatsPrefix, 0) == 0 && (method == "GET" || method == "PUT" || method == "DELETE")) {
            if (authorized(req, res))
                chatById(req, res, path.substr(chatsPrefix.size()));
        } else if (path == "/api/web/search" && method == "POST") {
            if (authorized(req, res))
                webSearch(req, res);
        } else if (path == "/api/bug-reports" && method == "POST") {
            if (authorized(req, res))
                bugReport(req, res);
        } else if (path == "/api/chat" && method == "POST") {
            if (authorized(req, res))
                chat(req, res, entry);
        } else {
            answerError(res, 404, "Not found.", "not_found_error", std::string("not_found"));
        }
    } catch (const std::exception& error) {
        answerError(res, 500, std::string("The development service failed: ") + error.what(), "server_error");
    }
    settle();
}

void DevService::State::serveCanned(const CannedResponse& canned, httplib::Response& res,
                                    std::shared_ptr<RecordedRequest> entry)
{
    res.status = canned.status;
    for (const auto& [name, value] : canned.headers)
        res.headers.emplace(name, value);
    const std::size_t total = canned.body.size() * canned.repeat;
    const bool simple = canned.repeat == 1 && canned.chunkSize == 0 && canned.chunkDelay.count() == 0
                        && !canned.disconnectAfterBytes && !canned.holdBeforeByte;
    if (simple || total == 0) {
        res.body = total == 0 ? std::string() : canned.body;
        if (canned.contentType)
            res.set_header("Content-Type", *canned.contentType);
        return;
    }
    struct Drip {
        bool deliberate = false;
        bool held = false;
        std::uint64_t releasesSeen = 0;
    };
    auto drip = std::make_shared<Drip>();
    drip->releasesSeen = releasesSoFar();
    auto body = std::make_shared<std::string>(canned.body);
    res.set_content_provider(
        total, canned.contentType.value_or("application/octet-stream"),
        [this, canned, body, drip, entry](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (canned.disconnectAfterBytes && offset >= *canned.disconnectAfterBytes) {
                drip->deliberate = true;
                return false;
            }
            std::size_t piece = canned.chunkSize ? std::min(canned.chunkSize, length) : std::min<std::size_t>(65536, length);
            if (canned.disconnectAfterBytes)
                piece = std::min(piece, *canned.disconnectAfterBytes - offset);
            if (canned.holdBeforeByte && !drip->held) {
                if (offset >= *canned.holdBeforeByte) {
                    drip->held = true;
                    if (!holdUntilReleased(drip->releasesSeen))
                        return false;
                } else {
                    piece = std::min(piece, *canned.holdBeforeByte - offset);
                }
            }
            if (canned.chunkDelay.count() > 0 && !sleepFor(canned.chunkDelay))
                return false;
            std::string bytes;
            bytes.reserve(piece);
            for (std::size_t i = 0; i < piece; ++i)
                bytes.push_back((*body)[(offset + i) % body->size()]);
            if (!sink.write(bytes.data(), bytes.size())) {
                std::lock_guard lock(mutex);
                entry->closedByClient = true;
                return false;
            }
            return true;
        },
        [this, drip, entry](bool success) {
            std::lock_guard lock(mutex);
            entry->finished = true;
            if (!success && !drip->deliberate && !stopping)
                entry->closedByClient = true;
        });
    if (!canned.contentType)
        res.headers.erase("Content-Type");
}

bool DevService::State::authorized(const httplib::Request& req, httplib::Response& res)
{
    static const std::string prefix = "Bearer ";
    const auto header = req.get_header_value("Authorization");
    bool valid = false;
    if (req.get_header_value_count("Authorization") == 1 && header.rfind(prefix, 0) == 0) {
        std::lock_guard lock(mutex);
        valid = tokens.count(header.substr(prefix.size())) != 0;
    }
    if (!valid)
        answerError(res, 401, "Your session has ended. Sign in again.", "authentication_error",
                    std::string("invalid_token"));
    return valid;
}

// MARK: - Sign-in

void DevService::State::authorizePage(const httplib::Request& req, httplib::Response& res)
{
    auto single = [&](const char* name) -> std::optional<std::string> {
        if (req.get_param_value_count(name) != 1)
            return std::nullopt;
        return req.get_param_value(name);
    };
    const auto stateValue = single("state");
    const auto challenge = single("code_challenge");
    const auto method = single("code_challenge_method");
    auto refuse = [&](const std::string& why) {
        res.status = 400;
        res.set_content(signInErrorPage(why), "text/html; charset=utf-8");
    };
    if (!stateValue || stateValue->empty() || stateValue->size() > 512)
        return refuse("The sign-in request has no usable state.");
    if (!challenge || !isBase64Url(*challenge) || challenge->size() != 43)
        return refuse("The sign-in request has no usable code challenge.");
    if (!method || *method != "S256")
        return refuse("Only the S256 code challenge method is supported.");

    const auto requestId = randomBase64Url(18);
    std::string email;
    {
        std::lock_guard lock(mutex);
        authorizeRequests[requestId] = {*stateValue, *challenge};
        email = account.email;
    }
    res.status = 200;
    res.set_content(signInPage(requestId, email), "text/html; charset=utf-8");
}

void DevService::State::authorizeDecision(const httplib::Request& req, httplib::Response& res, bool approve)
{
    const auto requestId = req.get_param_value("request");
    std::optional<PendingAuthorization> pending;
    {
        std::lock_guard lock(mutex);
        auto it = authorizeRequests.find(requestId);
        if (it != authorizeRequests.end()) {
            pending = it->second;
            authorizeRequests.erase(it);
        }
    }
    if (!pending) {
        res.status = 400;
        res.set_content(signInErrorPage("This sign-in page has expired. Start sign-in again."), "text/html; charset=utf-8");
        return;
    }
    std::string location = "quillmere://auth/callback?state=" + percentEncode(pending->state);
    if (approve)
        location += "&code=" + percentEncode(newCode(pending->challenge));
    else
        location += "&error=access_denied";
    res.status = 302;
    res.set_header("Location", location);
    res.set_content(redirectPage(location), "text/html; charset=utf-8");
}

void DevService::State::exchangeToken(const httplib::Request& req, httplib::Response& res)
{
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("code") || !body["code"].is_string()
        || !body.contains("code_verifier") || !body["code_verifier"].is_string() || !body.contains("device_name")
        || !body["device_name"].is_string())
        return answerError(res, 400, "The token request is malformed.", "invalid_request_error",
                           std::string("invalid_request"));
    const auto code = body["code"].get<std::string>();
    const auto verifier = body["code_verifier"].get<std::string>();
    std::optional<IssuedCode> issued;
    {
        std::lock_guard lock(mutex);
        auto it = codes.find(code);
        if (it != codes.end()) {
            issued = it->second;
            codes.erase(it); // single use, whatever the outcome
        }
    }
    if (!issued || issued->expires < std::chrono::steady_clock::now())
        return answerError(res, 400, "The authorization code is invalid or has expired.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code"));
    if (!isPkceVerifier(verifier))
        return answerError(res, 400, "The code verifier is malformed.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code_verifier"));
    if (s256Challenge(verifier) != issued->challenge)
        return answerError(res, 400, "The code verifier does not match the sign-in request.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code_verifier"));
    const auto token = newToken();
    Json identity = Json::object();
    {
        std::lock_guard lock(mutex);
        identity["id"] = account.id ? Json(*account.id) : Json(nullptr);
        identity["email"] = account.email;
    }
    answerJson(res, 200,
               Json{{"token", token},
                    {"expires_at", rfc3339(std::chrono::system_clock::now() + std::chrono::hours(24 * 30))},
                    {"account", identity}});
}

void DevService::State::logout(const httplib::Request& req, httplib::Response& res)
{
    if (!authorized(req, res))
        return;
    const auto token = req.get_header_value("Authorization").substr(7);
    {
        std::lock_guard lock(mutex);
        tokens.erase(token);
    }
    res.status = 204;
}

// MARK: - Account, chats, search, reports

void DevService::State::accountAnswer(httplib::Response& res)
{
    std::lock_guard lock(mutex);
    const auto available = account.balanceMicroUSD - std::min(account.balanceMicroUSD, account.heldMicroUSD);
    Json body = Json::object();
    body["id"] = account.id ? Json(*account.id) : Json(nullptr);
    body["zero_retention"] = {{"enabled", account.zeroRetention}};
    body["email"] = account.email;
    body["balance_usd"] = dollars(account.balanceMicroUSD);
    body["held_usd"] = dollars(account.heldMicroUSD);
    body["available_usd"] = dollars(available);
    answerJson(res, 200, body);
}

std::map<std::string, StoredChat> DevService::State::loadChats() const
{
    const auto dir = chatsDir();
    if (!dir) {
        std::lock_guard lock(mutex);
        return chats;
    }
    std::map<std::string, StoredChat> found;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(*dir, error)) {
        if (file.path().extension() != ".json")
            continue;
        if (auto chat = loadChat(file.path().stem().string()))
            found[file.path().stem().string()] = *chat;
    }
    return found;
}

std::optional<StoredChat> DevService::State::loadChat(const std::string& id) const
{
    const auto dir = chatsDir();
    if (!dir) {
        std::lock_guard lock(mutex);
        auto it = chats.find(id);
        if (it == chats.end())
            return std::nullopt;
        return it->second;
    }
    std::ifstream in(*dir / (id + ".json"), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stored = Json::parse(text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object())
        return std::nullopt;
    return StoredChat{stored.value("body", ""), stored.value("title", ""), stored.value("updated_at", "")};
}

bool DevService::State::storeChat(const std::string& id, const StoredChat& chat)
{
    const auto dir = chatsDir();
    if (!dir) {
        std::lock_guard lock(mutex);
        chats[id] = chat;
        return true;
    }
    const Json stored = {{"title", chat.title}, {"updated_at", chat.updatedAt}, {"body", chat.body}};
    const auto target = *dir / (id + ".json");
    const auto temporary = *dir / (id + ".json.tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << stored.dump();
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    return !error;
}

bool DevService::State::removeChat(const std::string& id)
{
    const auto dir = chatsDir();
    if (!dir) {
        std::lock_guard lock(mutex);
        return chats.erase(id) != 0;
    }
    std::error_code error;
    return std::filesystem::remove(*dir / (id + ".json"), error);
}

void DevService::State::listChats(httplib::Response& res)
{
    auto all = loadChats();
    std::vector<std::pair<std::string, StoredChat>> sorted(all.begin(), all.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.updatedAt > b.second.updatedAt; });
    Json list = Json::array();
    for (const auto& [id, chat] : sorted)
        list.push_back({{"id", id}, {"title", chat.title}, {"updated_at", chat.updatedAt}});
    answerJson(res, 200, list);
}

void DevService::State::chatById(const httplib::Request& req, httplib::Response& res, const std::string& rawId)
{
    const auto id = canonicalUuid(rawId);
    if (!id)
        return answerError(res, 400, "The chat identifier is not a UUID.", "invalid_request_error",
                           std::string("invalid_id"), std::string("id"));
    if (req.method == "GET") {
        auto chat = loadChat(*id);
        if (!chat)
            return answerError(res, 404, "This chat does not exist.", "not_found_error", std::string("chat_not_found"));
        res.status = 200;
        res.set_content(chat->body, "application/json");
        return;
    }
    if (req.method == "DELETE") {
        if (!removeChat(*id))
            return answerError(res, 404, "This chat does not exist.", "not_found_error", std::string("chat_not_found"));
        res.status = 204;
        return;
    }
    // PUT: stored as sent; only its size and JSON-ness are checked.
    {
        std::lock_guard lock(mutex);
        if (account.zeroRetention)
            return answerError(res, 403, "Saving is off while Zero Data Retention is on.", "permission_error",
                               std::string("zero_retention"));
    }
    if (req.body.size() > kMaxChatBody)
        return answerError(res, 413, "The chat is too large.", "invalid_request_error", std::string("too_large"));
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return answerError(res, 400, "The chat is not a JSON object.", "invalid_request_error",
                           std::string("invalid_json"));
    StoredChat chat;
    chat.body = req.body;
    chat.title = body.contains("title") && body["title"].is_string() ? body["title"].get<std::string>()
                                                                      : std::string("New chat");
    chat.updatedAt = rfc3339(std::chrono::system_clock::now());
    if (!storeChat(*id, chat))
        return answerError(res, 500, "The chat could not be stored.", "server_error");
    answerJson(res, 200, Json{{"id", *id}, {"title", chat.title}, {"updated_at", chat.updatedAt}});
}

void DevService::State::webSearch(const httplib::Request& req, httplib::Response& res)
{
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("query") || !body["query"].is_string())
        return answerError(res, 400, "The search request needs a query.", "invalid_request_error",
                           std::string("invalid_request"), std::string("query"));
    const auto query = body["query"].get<std::string>();
    Json results = Json::array();
    for (int n = 1; n <= 3; ++n) {
        Json result = {{"title", "Result " + std::to_string(n) + " for " + query},
                       {"url", "https://search.example/" + std::to_string(n) + "?q=" + percentEncode(query)},
                       {"snippet", "A deterministic snippet number " + std::to_string(n) + " about " + query + "."}};
        if (n != 3)
            result["published"] = "2024-01-0" + std::to_string(n) + "T00:00:00Z";
        results.push_back(result);
    }
    constexpr std::uint64_t searchCharge = 5000; // $0.005 per search
    charge(searchCharge);
    answerJson(res, 200,
               Json{{"results", results},
                    {"billing", {{"object", "quillmere.billing"}, {"state", "settled"}, {"charged_usd", dollars(searchCharge)}}}});
}

void DevService::State::bugReport(const httplib::Request& req, httplib::Response& res)
{
    if (req.body.size() > kMaxBugReport)
        return answerError(res, 413, "The bug report is too large.", "invalid_request_error", std::string("too_large"));
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return answerError(res, 400, "The bug report is not a JSON object.", "invalid_request_error",
                           std::string("invalid_json"));
    {
        std::lock_guard lock(mutex);
        bugReports.push_back(req.body);
    }
    answerJson(res, 200, Json{{"id", randomUuid()}});
}

// MARK: - Chat stream

void DevService::State::chat(const httplib::Request& req, httplib::Response& res, std::shared_ptr<RecordedRequest> entry)
{
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("model") || !body["model"].is_string()
        || !body.contains("messages") || !body["messages"].is_array())
        return answerError(res, 400, "The chat request is malformed.", "invalid_request_error",
                           std::string("invalid_request"));
    const auto model = body["model"].get<std::string>();

    std::optional<ChatRound> scripted;
    std::chrono::milliseconds delay;
    std::uint64_t sequence;
    std::uint64_t releasesSeen;
    Json models;
    {
        std::lock_guard lock(mutex);
        if (!rounds.empty()) {
            scripted = std::move(rounds.front());
            rounds.pop_front();
        }
        delay = options.tokenDelay;
        releasesSeen = streamReleases;
        sequence = ++chatCounter;
        models = catalog.value("models", Json::array());
    }
    if (!scripted) {
        const Json* listed = nullptr;
        for (const auto& entryModel : models)
            if (entryModel.is_object() && entryModel.value("id", "") == model)
                listed = &entryModel;
        if (!listed)
            return answerError(res, 400, "The model does not exist.", "invalid_request_error",
                               std::string("model_not_found"), std::string("model"));
        if (!listed->value("available", false))
            return answerError(res, 400, "The model is not available right now.", "invalid_request_error",
                               std::string("model_unavailable"), std::string("model"));
        scripted = builtInRound(body);
    }
    if (scripted->status && (*scripted->status < 200 || *scripted->status > 299)) {
        return answerError(res, *scripted->status, "The scripted round failed.", "server_error",
                           std::string("scripted_failure"));
    }

    auto stream = std::make_shared<StreamPlan>(planRound(*scripted, model, sequence, body));
    charge(stream->chargedMicroUSD);
    // Counted open until just before its last event goes out, or until it ends some other way.
    struct OpenStream {
        State* state;
        bool open = true;
        explicit OpenStream(State* owner) : state(owner)
        {
            std::lock_guard lock(state->mutex);
            state->mostOpenChatStreams = std::max(state->mostOpenChatStreams, ++state->openChatStreams);
        }
        void close()
        {
            if (!std::exchange(open, false)) return;
            std::lock_guard lock(state->mutex);
            --state->openChatStreams;
        }
        ~OpenStream() { close(); }
    };
    auto open = std::make_shared<OpenStream>(this);
    res.status = scripted->status.value_or(200);
    res.set_header("Cache-Control", "no-cache");
    const auto holdBefore = scripted->holdBeforeEvent;
    res.set_chunked_content_provider(
        scripted->contentType,
        [this, stream, delay, entry, holdBefore, releasesSeen, open](std::size_t, httplib::DataSink& sink) {
            auto& plan = *stream;
            if (plan.next < plan.events.size()) {
                if (plan.disconnectAfterEvents && plan.next >= *plan.disconnectAfterEvents) {
                    plan.deliberateClose = true;
                    return false;
                }
                if (plan.next > 0 && delay.count() > 0 && !sleepFor(delay))
                    return false;
                if (holdBefore && plan.next == *holdBefore) {
                    std::unique_lock lock(mutex);
                    wake.wait_for(lock, std::chrono::minutes(1),
                                  [this, releasesSeen] { return stopping || streamReleases > releasesSeen; });
                    if (stopping)
                        return false;
                }
                const auto& event = plan.events[plan.next++];
                if (plan.next == plan.events.size())
                    open->close();
                if (!sink.write(event.data(), event.size())) {
                    std::lock_guard lock(mutex);
                    entry->closedByClient = true;
                    return false;
                }
                return true;
            }
            if (plan.disconnectAfterEvents && plan.next >= *plan.disconnectAfterEvents) {
                plan.deliberateClose = true;
                return false;
            }
            if (plan.holdOpen) {
                // Keeps talking after the end marker until the client hangs up (at most a minute);
                // the write that fails tells that it did.
                static const std::string keepAlive = ": keep-alive\n\n";
                for (int beat = 0; beat < 3000; ++beat) {
                    if (!sleepFor(std::chrono::milliseconds(20)))
                        return false;
                    if (!sink.write(keepAlive.data(), keepAlive.size())) {
                        std::lock_guard lock(mutex);
                        entry->closedByClient = true;
                        return false;
                    }
                }
            }
            sink.done();
            return true;
        },
        [this, stream, entry, open](bool success) {
            open->close();
            std::lock_guard lock(mutex);
            entry->finished = true;
            if (!success && !stream->deliberateClose && !stopping)
                entry->closedByClient = true;
        });
}

} // namespace qmdev
