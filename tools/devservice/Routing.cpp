// Dispatch of every request, canned answers, and the endpoints that need no storage or script:
// sign-in, account, web search and bug reports.

#include "DevServiceState.h"
#include "DevSupport.h"

namespace qmdev {

// Builds {"error": {"message", "type"}} and adds "code" and "param" only when given, so an absent
// value leaves no null member behind.
Json errorEnvelope(const std::string& message, const std::string& type, const std::optional<std::string>& code,
                   const std::optional<std::string>& param)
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
    // dump() throws on text that is not valid UTF-8; within serve that ends as a 500 answer.
    res.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message, const std::string& type,
                 const std::optional<std::string>& code, const std::optional<std::string>& param)
{
    answerJson(res, status, errorEnvelope(message, type, code, param));
}

std::string lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Measures the nesting before parsing, so a body that is too deep is never built into a tree. 128
// open brackets pass and the 129th is refused.
Json parseRequestJson(const std::string& body)
{
    // Brackets outside strings give the nesting depth in one pass.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t index = 0; index < body.size(); ++index) {
        const char c = body[index];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it are not counted.
            if (c == '\\')
                ++index;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxRequestNesting)
                return Json(Json::value_t::discarded);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A surplus closing bracket must not wrap the unsigned depth; the parser rejects such
            // text afterwards.
            --depth;
        }
    }
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value, which
    // callers must test for before using it.
    return Json::parse(body, nullptr, false);
}

// Queues a task and starts a thread when more tasks wait than threads are idle: with two tasks
// queued and one idle thread, one more starts. At the limit the task waits in the queue. Once
// shutdown has begun, new tasks are dropped.
void ConnectionThreads::enqueue(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_tasks.push_back(std::move(task));
    // Every waiting connection gets a thread while the pool may still grow.
    if (m_tasks.size() > m_idle && m_threads.size() < m_maxThreads)
        m_threads.emplace_back([this] { work(); });
    m_wake.notify_one();
}

// Lets the workers drain the queue and then joins them. A later call returns at once, so the
// destructor may follow an explicit shutdown.
void ConnectionThreads::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Set under the mutex, so a worker cannot test the flag, miss the notification and then
        // sleep on. It also stops enqueue from changing m_threads while the loop below walks it
        // without the lock.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined without holding the mutex, because each worker needs it to take its remaining tasks
    // and leave.
    for (auto& thread : m_threads)
        thread.join();
}

// Each pool thread runs this loop. The mutex is held except while waiting and while a task runs,
// so m_idle and m_tasks always change together under it.
void ConnectionThreads::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        // The wait ends with an empty queue only when stopping, so tasks queued before shutdown
        // still run.
        if (m_tasks.empty())
            return; // stopping, nothing left
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // A task may last as long as its connection; holding the lock here would block enqueue and
        // the other workers.
        lock.unlock();
        task();
        lock.lock();
    }
}

// Offers one unavailable model and two available ones, of which only the first supports tools, so
// a client meets each of these cases. Prices are decimal strings, not numbers.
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



// Copies the request into a shared entry, whose status and outcome are filled in later by serve
// and the streaming callbacks. Shared ownership lets them go on doing so even after the entry has
// dropped out of records.
std::shared_ptr<RecordedRequest> DevService::State::record(const httplib::Request& req)
{
    auto entry = std::make_shared<RecordedRequest>();
    entry->method = req.method;
    auto query = req.target.find('?');
    entry->path = req.path;
    entry->query = query == std::string::npos ? std::string() : req.target.substr(query + 1);
    // Names are stored in lower case. A value sent as x-devservice-accept-encoding is recorded as
    // accept-encoding; the added-length marker is left out and, when present, takes content-length
    // with it.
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
    entry->body = req.body.substr(0, kMaxRecordedBodyBytes);
    std::lock_guard lock(mutex);
    // The number is given under the same lock as the insertion, so records stay sorted by
    // sequence.
    entry->sequence = nextSequence++;
    records.push_back(entry);
    if (records.size() > kMaxRecords)
        records.erase(records.begin(), records.begin() + std::ptrdiff_t(records.size() - kMaxRecords));
    return entry;
}

// Returns the first entry that fits, in list order, with "*" matching any method or path. The path
// is compared without its query.
std::optional<CannedResponse> DevService::State::takeCanned(const std::string& method, const std::string& path)
{
    std::lock_guard lock(mutex);
    for (auto it = canned.begin(); it != canned.end(); ++it) {
        if ((it->method != "*" && it->method != method) || (it->path != "*" && it->path != path))
            continue;
        // Copied before the erase below, which destroys the entry.
        auto response = it->response;
        // A positive count falls with each use and the entry goes when it reaches zero: times = 2
        // answers two requests. An entry that starts at zero or below is never used up.
        if (it->times > 0 && --it->times == 0)
            canned.erase(it);
        return response;
    }
    return std::nullopt;
}

// Handles one request: records it, looks for a canned answer, and otherwise dispatches on the
// exact path and method. Canned answers come first, so they replace even the token check of an
// endpoint.
void DevService::State::serve(const httplib::Request& req, httplib::Response& res)
{
    // Before the request is recorded: a test that sees it and then releases always releases it.
    const std::uint64_t releasesAtArrival = releasesSoFar();
    auto entry = record(req);
    // Must run on every way out, once the answer is set. With a content provider the body is still
    // to be sent, so the entry is not marked finished here; for canned answers the provider's
    // completion callback does that.
    auto settle = [&] {
        std::lock_guard lock(mutex);
        entry->status = res.status;
        if (!res.content_provider_)
            entry->finished = true;
    };
    if (auto canned = takeCanned(req.method, req.path)) {
        // Holds back the whole answer, status line included. The wait is false only when the
        // service is stopping; after a minute without a release the answer goes out anyway.
        if (canned->holdBeforeHead && !holdUntilReleased(releasesAtArrival)) {
            answerError(res, 503, "The development service is stopping.", "server_error");
            settle();
            return;
        }
        serveCanned(*canned, res, entry, releasesAtArrival);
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
            // The catalog is shared, so it is turned into text under the lock. The guard ends with
            // this branch, before settle locks the same non-recursive mutex.
            std::lock_guard lock(mutex);
            answerJson(res, 200, catalog);
        } else if (path == "/api/logout" && method == "POST")
            logout(req, res);
        else if (path == "/api/account" && method == "GET") {
            // authorized has already written the 401 when it returns false, so nothing more is
            // needed here or in the branches below.
            if (authorized(req, res))
                accountAnswer(res);
        } else if (path == "/api/chats" && method == "GET") {
            // This compares the whole path, while the next branch needs the trailing slash:
            // "/api/chats/abc" reaches chatById with "abc".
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
                chat(req, res, entry, releasesAtArrival);
        } else {
            // A known path with the wrong method ends here too, since each branch tests both.
            answerError(res, 404, "Not found.", "not_found_error", std::string("not_found"));
        }
    } catch (const std::exception& error) {
        // Catches, for example, the exception thrown when no random bytes are available. Locks
        // held by the handler are released by then, so settle can lock again.
        answerError(res, 500, std::string("The development service failed: ") + error.what(), "server_error");
    }
    settle();
}

// Sends a prepared answer, either whole or through a content provider that can repeat, slice,
// delay, hold or cut off the body. Only the provider route needs the record, to note how the
// transfer ended.
void DevService::State::serveCanned(const CannedResponse& canned, httplib::Response& res,
                                    std::shared_ptr<RecordedRequest> entry, std::uint64_t releasesAtArrival)
{
    res.status = canned.status;
    for (const auto& [name, value] : canned.headers)
        res.headers.emplace(name, value);
    // The full length, announced even when the body is to be cut off earlier, so the client can
    // tell that bytes are missing.
    const std::size_t total = canned.body.size() * canned.repeat;
    const bool simple = canned.repeat == 1 && canned.chunkSize == 0 && canned.chunkDelay.count() == 0
                        && !canned.disconnectAfterBytes && !canned.holdBeforeByte;
    // An empty body must take this route, since the provider computes positions modulo the body's
    // size. The body is assigned directly so that an answer without a content type gets none.
    if (simple || total == 0) {
        res.body = total == 0 ? std::string() : canned.body;
        if (canned.contentType)
            res.set_header("Content-Type", *canned.contentType);
        return;
    }
    // State kept between the provider's calls and shared with the completion callback: whether the
    // cut-off was intended, whether the hold is over, and the release count to compare with.
    struct Drip {
        bool deliberate = false;
        bool held = false;
        std::uint64_t releasesSeen = 0;
    };
    auto drip = std::make_shared<Drip>();
    // The count from the request's arrival, not from now, so a release that came in between still
    // ends the hold.
    drip->releasesSeen = releasesAtArrival;
    auto body = std::make_shared<std::string>(canned.body);
    // httplib calls the provider again and again with the absolute offset and the remaining length
    // until everything is sent; returning false breaks the connection off. The mutex must not be
    // held on entry to the waits inside, as they lock it themselves.
    res.set_content_provider(
        total, canned.contentType.value_or("application/octet-stream"),
        [this, canned, body, drip, entry](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Marked as deliberate so that the completion callback does not blame the client for
            // the broken transfer.
            if (canned.disconnectAfterBytes && offset >= *canned.disconnectAfterBytes) {
                drip->deliberate = true;
                return false;
            }
            // Without a chunk size, pieces are at most 64 KiB, so a large repeated body is never
            // assembled in memory.
            std::size_t piece = canned.chunkSize ? std::min(canned.chunkSize, length) : std::min<std::size_t>(65536, length);
            // Trims the piece to end exactly at the cut: with a chunk size of 4 and a cut after 10
            // bytes, the pieces are 4, 4 and 2, and the next call disconnects.
            if (canned.disconnectAfterBytes)
                piece = std::min(piece, *canned.disconnectAfterBytes - offset);
            if (canned.holdBeforeByte && !drip->held) {
                // Reached once the bytes before the hold are out. Setting held first makes this a
                // single wait; later calls pass straight through.
                if (offset >= *canned.holdBeforeByte) {
                    drip->held = true;
                    if (!holdUntilReleased(drip->releasesSeen))
                        return false;
                } else {
                    // Stops the piece at the hold position, so the client receives everything
                    // before that byte and nothing beyond it.
                    piece = std::min(piece, *canned.holdBeforeByte - offset);
                }
            }
            // The delay comes before each piece, the first included, and ends early when the
            // service stops.
            if (canned.chunkDelay.count() > 0 && !sleepFor(canned.chunkDelay))
                return false;
            std::string bytes;
            bytes.reserve(piece);
            for (std::size_t i = 0; i < piece; ++i)
                bytes.push_back((*body)[(offset + i) % body->size()]);
            // A failed write means the connection is gone, which the record keeps as closed by the
            // client.
            if (!sink.write(bytes.data(), bytes.size())) {
                std::lock_guard lock(mutex);
                entry->closedByClient = true;
                return false;
            }
            return true;
        },
        [this, drip, entry](bool success) {
            // Runs when the transfer ends, well or not. A failure counts as the client's doing
            // only if neither the planned cut nor a stopping service explains it; stopping is read
            // directly because isStopping() would lock the mutex again.
            std::lock_guard lock(mutex);
            entry->finished = true;
            if (!success && !drip->deliberate && !stopping)
                entry->closedByClient = true;
        });
    // set_content_provider demands a type and sets the header, so the stand-by value is taken out
    // again when the canned answer names none.
    if (!canned.contentType)
        res.headers.erase("Content-Type");
}

// Accepts exactly one Authorization header that starts with "Bearer ", in this spelling, followed
// by a token in the tokens set. On failure it writes the 401 itself, so callers just return.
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
    // A missing parameter and a repeated one both count as absent, so no choice between
    // conflicting values arises.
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
    // 43 characters is what a 32-byte SHA-256 digest takes in unpadded base64url.
    if (!challenge || !isBase64Url(*challenge) || challenge->size() != 43)
        return refuse("The sign-in request has no usable code challenge.");
    if (!method || *method != "S256")
        return refuse("Only the S256 code challenge method is supported.");

    // 18 bytes make 24 characters without a remainder.
    const auto requestId = randomBase64Url(18);
    std::string email;
    {
        std::lock_guard lock(mutex);
        authorizeRequests[requestId] = {*stateValue, *challenge};
        authorizeOrder.push_back(requestId);
        // The oldest request goes first. authorizeDecision removes ids from the map but not from
        // this queue, so an id may already be gone; erasing it again does nothing.
        while (authorizeOrder.size() > kMaxPendingSignIns) {
            authorizeRequests.erase(authorizeOrder.front());
            authorizeOrder.pop_front();
        }
        email = account.email;
    }
    res.status = 200;
    res.set_content(signInPage(requestId, email), "text/html; charset=utf-8");
}

// Ends a sign-in page with approval or refusal and redirects to the application's callback, which
// gets the original state back in both cases.
void DevService::State::authorizeDecision(const httplib::Request& req, httplib::Response& res, bool approve)
{
    const auto requestId = req.get_param_value("request");
    std::optional<PendingAuthorization> pending;
    {
        std::lock_guard lock(mutex);
        auto it = authorizeRequests.find(requestId);
        if (it != authorizeRequests.end()) {
            // Taken out under the same lock as the lookup, so of two clicks on one page only the
            // first succeeds.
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
    // newCode locks the mutex itself, which is why the block above has to be closed first. The
    // challenge travels with the code, to be checked in exchangeToken.
    if (approve)
        location += "&code=" + percentEncode(newCode(pending->challenge));
    else
        location += "&error=access_denied";
    res.status = 302;
    res.set_header("Location", location);
    res.set_content(redirectPage(location), "text/html; charset=utf-8");
}

// Trades a code and its PKCE verifier for a token. The checks run from the request's shape over
// the code to the verifier, and a token is created only after all have passed.
void DevService::State::exchangeToken(const httplib::Request& req, httplib::Response& res)
{
    const auto body = parseRequestJson(req.body);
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
    // An expired code can still be in the map, because newCode clears old ones only when it issues
    // another.
    if (!issued || issued->expires < std::chrono::steady_clock::now())
        return answerError(res, 400, "The authorization code is invalid or has expired.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code"));
    if (!isPkceVerifier(verifier))
        return answerError(res, 400, "The code verifier is malformed.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code_verifier"));
    // Hashing the verifier must give the challenge from the authorize request, which ties the
    // exchange to whoever began the sign-in.
    if (s256Challenge(verifier) != issued->challenge)
        return answerError(res, 400, "The code verifier does not match the sign-in request.", "invalid_request_error",
                           std::string("invalid_grant"), std::string("code_verifier"));
    // newToken locks the mutex, so it is called before the block that locks it for the account.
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
    // Seven is the length of "Bearer "; authorized has just confirmed that the header starts with
    // it.
    const auto token = req.get_header_value("Authorization").substr(7);
    {
        std::lock_guard lock(mutex);
        tokens.erase(token);
    }
    res.status = 204;
}

// MARK: - Account, search, reports

void DevService::State::accountAnswer(httplib::Response& res)
{
    std::lock_guard lock(mutex);
    // Subtracting at most the balance keeps the unsigned result from wrapping: a balance of
    // 2,000,000 with 3,000,000 held leaves 0.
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

// Returns three results made from the query alone, so equal queries give equal results, and
// charges the account for the search.
void DevService::State::webSearch(const httplib::Request& req, httplib::Response& res)
{
    const auto body = parseRequestJson(req.body);
    if (body.is_discarded() || !body.is_object() || !body.contains("query") || !body["query"].is_string())
        return answerError(res, 400, "The search request needs a query.", "invalid_request_error",
                           std::string("invalid_request"), std::string("query"));
    const auto query = body["query"].get<std::string>();
    Json results = Json::array();
    for (int n = 1; n <= 3; ++n) {
        Json result = {{"title", "Result " + std::to_string(n) + " for " + query},
                       {"url", "https://search.example/" + std::to_string(n) + "?q=" + percentEncode(query)},
                       {"snippet", "A deterministic snippet number " + std::to_string(n) + " about " + query + "."}};
        // The third result has no "published" member, so clients also meet a result without a
        // date.
        if (n != 3)
            result["published"] = "2024-01-0" + std::to_string(n) + "T00:00:00Z";
        results.push_back(result);
    }
    constexpr std::uint64_t searchCharge = 5000; // $0.005 per search
    // charge locks the mutex itself and takes no more than the remaining balance.
    charge(searchCharge);
    answerJson(res, 200,
               Json{{"results", results},
                    {"billing", {{"object", "quillmere.billing"}, {"state", "settled"}, {"charged_usd", dollars(searchCharge)}}}});
}

void DevService::State::bugReport(const httplib::Request& req, httplib::Response& res)
{
    // Checked before parsing, so an oversized report costs no parsing work.
    if (req.body.size() > kMaxBugReport)
        return answerError(res, 413, "The bug report is too large.", "invalid_request_error", std::string("too_large"));
    const auto body = parseRequestJson(req.body);
    if (body.is_discarded() || !body.is_object())
        return answerError(res, 400, "The bug report is not a JSON object.", "invalid_request_error",
                           std::string("invalid_json"));
    {
        std::lock_guard lock(mutex);
        // Keeps the text exactly as received, not the parsed form; beyond eight reports the oldest
        // is dropped.
        bugReports.push_back(req.body);
        if (bugReports.size() > kMaxBugReports)
            bugReports.erase(bugReports.begin());
    }
    answerJson(res, 200, Json{{"id", randomUuid()}});
}

} // namespace qmdev
