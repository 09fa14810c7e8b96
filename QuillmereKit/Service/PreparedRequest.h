#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// One request ready to send, with the authorization epoch it was prepared under and the bearer
// token it carries (none for an unauthenticated request). An authenticated answer is trusted only
// while the client's epoch still equals `epoch`.
struct PreparedRequest {
    QNetworkRequest request;
    QByteArray method;               // "GET", "POST", "PUT" or "DELETE"
    std::optional<QByteArray> body;  // an empty body is still a body (and gets a Content-Type)
    std::int64_t epoch = 0;
    std::optional<std::string> token;
};

} // namespace qm
