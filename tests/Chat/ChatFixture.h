#pragma once

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/ManualClock.h"
#include "common/ServiceFixture.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace qm::test {

// The development service, a signed-in client, the loaded catalog with `model` selected, the user's
// defaults in a scratch file and a clock the test drives: what a ChatSession is made of.
struct ChatFixture {
    explicit ChatFixture(const std::string& model = "dev/echo-small")
    {
        if (!dir.isValid())
            qFatal("no scratch folder");
        awaitTask(catalog.refresh());
        if (!catalog.select(model))
            qFatal("the catalog does not offer %s", model.c_str());
    }

    std::unique_ptr<ChatSession> makeSession(const std::optional<Agent>& agent = std::nullopt)
    {
        return std::make_unique<ChatSession>(*service.client, catalog, agent, defaults, clock);
    }

    // The JSON bodies of the chat requests the service received, oldest first.
    std::vector<nlohmann::ordered_json> chatRequests() const
    {
        std::vector<nlohmann::ordered_json> bodies;
        for (const auto& request : service.service.requests("POST", "/api/chat"))
            bodies.push_back(nlohmann::ordered_json::parse(request.body));
        return bodies;
    }

    ServiceFixture service;
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("Quillmere.conf"))};
    CatalogStore catalog{*service.client, defaults};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// Every change of a busy flag, in order, as "streaming+", "completing-" and so on.
struct FlagRecorder {
    explicit FlagRecorder(ChatSession& session)
    {
        const auto watch = [&](void (ChatSession::*signal)(), const char* name, bool (ChatSession::*read)() const) {
            m_connections.push_back(QObject::connect(&session, signal, &session, [this, &session, name, read] {
                changes.push_back(std::string(name) + ((session.*read)() ? "+" : "-"));
            }));
        };
        watch(&ChatSession::isStreamingChanged, "streaming", &ChatSession::isStreaming);
        watch(&ChatSession::isCompletingChanged, "completing", &ChatSession::isCompleting);
        watch(&ChatSession::isSavingChanged, "saving", &ChatSession::isSaving);
        watch(&ChatSession::isLoadingChanged, "loading", &ChatSession::isLoading);
    }
    ~FlagRecorder()
    {
        for (const auto& connection : m_connections)
            QObject::disconnect(connection);
    }
    FlagRecorder(const FlagRecorder&) = delete;
    FlagRecorder& operator=(const FlagRecorder&) = delete;

    std::vector<std::string> changes;

private:
    std::vector<QMetaObject::Connection> m_connections;
};

inline qmdev::ChatRound textRound(std::vector<std::string> pieces)
{
    qmdev::ChatRound round;
    round.text = std::move(pieces);
    return round;
}

inline TurnContext plainContext() { return TurnContext{}; }

} // namespace qm::test
