#pragma once

#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm {

// The scheme, host and port of a server, port always explicit. Tokens are stored under an origin's key,
// and a request carries the token only when its origin equals the token's.
struct ServerOrigin {
    std::string scheme; // lower case; empty when the URL has none
    std::string host;   // lower case (IDNA ASCII form); empty when the URL has none
    std::int64_t port = 80;

    ServerOrigin() = default;
    ServerOrigin(std::string originScheme, std::string originHost, std::int64_t originPort)
        : scheme(std::move(originScheme)), host(std::move(originHost)), port(originPort)
    {
    }
    // Only scheme, host and port of `url` are used; a URL without them gives empty fields and port 80.
    explicit ServerOrigin(const QUrl& url);
    static ServerOrigin fromString(std::string_view url);

    static const ServerOrigin& production();
    static constexpr std::string_view productionHost = "quillmere.com";

    // scheme "://" host ":" port
    std::string key() const;

    bool operator==(const ServerOrigin&) const = default;
};

} // namespace qm

template <>
struct std::hash<qm::ServerOrigin> {
    std::size_t operator()(const qm::ServerOrigin& origin) const noexcept
    {
        std::size_t hash = std::hash<std::string>()(origin.scheme);
        hash = hash * 31 + std::hash<std::string>()(origin.host);
        return hash * 31 + std::hash<std::int64_t>()(origin.port);
    }
};
