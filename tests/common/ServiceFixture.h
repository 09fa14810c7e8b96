#pragma once

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Wire/ClientError.h"

#include "common/JsonCompare.h"
#include "common/MemoryTokenStore.h"

#include <DevService.h>

#include <chrono>
#include <memory>
#include <string>

namespace qm::test {

// `options` for a service whose client may be slow. A busy machine, or the sanitized build, can hold
// a client's event loop for seconds between opening a connection and writing its request into it, or
// between two reads of an answer; the service's usual second of silence (and five seconds for a
// request or an answer) would then drop the connection, which the client reports as "The network
// connection was lost." where nothing was wrong. The tests' own bounds end a wait that went wrong.
inline qmdev::DevServiceOptions patientOptions(qmdev::DevServiceOptions options = {})
{
    options.requestWait = std::chrono::seconds(60);
    options.ioTimeout = std::chrono::seconds(60);
    return options;
}

// Starts `service`; it accepts connections once start() returns.
inline void startAndWait(qmdev::DevService& service)
{
    if (!service.start())
        qFatal("the development service did not start");
}

// A development service on 127.0.0.1 and one APIClient signed in to it through an in-memory store.
struct ServiceFixture {
    explicit ServiceFixture(APIClient::Limits limits = {}, bool signedIn = true)
    {
        startAndWait(service);
        auto configuration = Configuration::make(service.baseUrl());
        if (!configuration)
            qFatal("invalid development service address");
        if (signedIn)
            token = service.issueToken();
        store = std::make_shared<MemoryTokenStore>(configuration->origin(),
                                                   signedIn ? std::optional<std::string>(token) : std::nullopt);
        client = std::make_unique<APIClient>(*configuration, store, limits);
    }

    qmdev::DevService service{patientOptions()};
    std::string token;
    std::shared_ptr<MemoryTokenStore> store;
    std::unique_ptr<APIClient> client;
};

inline bool isClientError(const Error& error, ClientError::Code code)
{
    const auto* client = error.as<ClientError>();
    return client && client->code == code;
}

} // namespace qm::test

// Verifies a Result, naming its error when it failed.
#define QM_VERIFY_OK(result)                                                                        \
    do {                                                                                           \
        const auto qm_verified = (result);                                                         \
        QVERIFY2(qm_verified.ok(), qm_verified.ok() ? "" : qm_verified.error().description().c_str()); \
    } while (false)

