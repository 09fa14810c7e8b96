#pragma once

#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Result.h"

#include <QUrl>

#include <map>
#include <string>
#include <string_view>

namespace qm {

class UserDefaults;

// The validated base address of the one service this process talks to, chosen once at start-up.
class Configuration {
public:
    using Environment = std::map<std::string, std::string, std::less<>>;

    static constexpr std::string_view environmentKey = "QUILLMERE_BASE_URL";
    static constexpr std::string_view defaultsKey = "baseURL";

    // Where the address load() takes comes from.
    enum class Source { environment, defaults, production };
    struct Candidate {
        std::string text;
        Source source;
    };

    // The environment variable wins whatever its value (empty included), then the "baseURL" default,
    // then the production origin. An invalid candidate fails; no later source is tried.
    static Candidate candidate(const Environment& environment, const UserDefaults& defaults);
    static Result<Configuration> load(const Environment& environment, const UserDefaults& defaults);
    static Environment processEnvironment();

    // Failures are ClientError::configuration.
    static Result<Configuration> make(std::string_view baseURL);

    // Normal form: lower-case scheme and host, optional port, path "" or "/", nothing else.
    const QUrl& baseURL() const { return m_baseURL; }
    std::string baseURLString() const;
    ServerOrigin origin() const { return ServerOrigin(m_baseURL); }

private:
    explicit Configuration(QUrl baseURL) : m_baseURL(std::move(baseURL)) {}
    QUrl m_baseURL;
};

} // namespace qm
