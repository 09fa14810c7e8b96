#pragma once

// The development service's shared state and the declarations its files share: DevService.cpp
// (life cycle and the test-facing API), Routing.cpp (dispatch, canned answers, sign-in, account,
// search and reports), ChatStorage.cpp (saved chats) and ChatStream.cpp (the streamed chat endpoint).

#include "DevService.h"
#include "DevSupport.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace qmdev {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxChatBody = 1'048'576;        // the client's own limit for a saved chat
inline constexpr std::size_t kMaxBugReport = 29'360'128;      // 28 MiB, as the client allows
inline constexpr std::size_t kMaxPayload = 64u * 1024 * 1024; // above this httplib itself refuses
inline constexpr auto kCodeLifetime = std::chrono::minutes(10);
// What the service remembers is bounded, so a long demo or a test of huge bodies cannot grow it
// without end: the oldest entries go first.
inline constexpr std::size_t kMaxRecords = 4096;             // requests kept for requests()
inline constexpr std::size_t kMaxRecordedBodyBytes = 1'048'576; // a longer body is kept cut to this
inline constexpr std::size_t kMaxBugReports = 8;
inline constexpr std::size_t kMaxPendingSignIns = 1024;      // authorize requests and issued codes
// Deeper request JSON is refused: writing it back (dump) recurses once per level.
inline constexpr std::size_t kMaxRequestNesting = 128;

Json errorEnvelope(const std::string& message, const std::string& type, const std::optional<std::string>& code = {},
                   const std::optional<std::string>& param = {});
void answerJson(httplib::Response& res, int status, const Json& body);
void answerError(httplib::Response& res, int status, const std::string& message, const std::string& type,
                 const std::optional<std::string>& code = {}, const std::optional<std::string>& param = {});
std::string lower(std::string text);
Json defaultCatalog();
// Parses a request body; discarded when it is not JSON or nests deeper than kMaxRequestNesting.
Json parseRequestJson(const std::string& body);

// Runs each connection on a thread of its own pool, which grows as connections wait (up to
// `maxThreads`), so tests that hold many streams open never starve other requests.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t maxThreads) : m_maxThreads(maxThreads) {}
    ~ConnectionThreads() override { shutdown(); }
    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void work();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_maxThreads;
    bool m_stopping = false;
};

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
    std::deque<std::string> authorizeOrder; // request ids, oldest first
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

    std::map<std::string, StoredChat> chats; // used without a data folder; keyed "<owner>/<id>"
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
    void serveCanned(const CannedResponse& canned, httplib::Response& res, std::shared_ptr<RecordedRequest> record,
                     std::uint64_t releasesAtArrival);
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
    void chat(const httplib::Request& req, httplib::Response& res, std::shared_ptr<RecordedRequest> record,
              std::uint64_t releasesAtArrival);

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
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(codes, [now](const auto& entry) { return entry.second.expires < now; });
        if (codes.size() >= kMaxPendingSignIns) {
            auto oldest = std::min_element(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
                return a.second.expires < b.second.expires;
            });
            codes.erase(oldest);
        }
        codes[code] = {challenge, now + kCodeLifetime};
        return code;
    }

    // Saved chats belong to the account current when they are saved, listed, read or deleted, so a
    // second account sees none of the first one's; in memory, or one file per chat in the account's
    // folder of the data folder.
    std::string chatOwner() const
    {
        std::lock_guard lock(mutex);
        return account.id.value_or("none");
    }
    std::optional<std::filesystem::path> chatsDir() const
    {
        if (!options.dataDir)
            return std::nullopt;
        return *options.dataDir / "chats" / chatOwner();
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

} // namespace qmdev
