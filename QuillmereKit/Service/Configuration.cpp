/*
 * Picks one candidate address by precedence and either turns it into a normalised base URL or
 * refuses it with a configuration error. load() joins the two steps. make() takes the text apart,
 * tests its parts, and rebuilds the URL from scheme, host, port and path alone, so no other part
 * can reach baseURL().
 */
#include "QuillmereKit/Service/Configuration.h"

#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QProcessEnvironment>

namespace qm {

namespace {
ClientError invalid() { return ClientError(ClientError::Code::configuration); }
} // namespace

Configuration::Candidate Configuration::candidate(const Environment& environment, const UserDefaults& defaults)
{
    if (auto it = environment.find(environmentKey); it != environment.end())
        return {it->second, Source::environment};
    if (auto stored = defaults.string(defaultsKey))
        return {std::move(*stored), Source::defaults};
    return {"https://" + std::string(ServerOrigin::productionHost), Source::production};
}

Result<Configuration> Configuration::load(const Environment& environment, const UserDefaults& defaults)
{
    return make(candidate(environment, defaults).text);
}

Configuration::Environment Configuration::processEnvironment()
{
    Environment environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& key : process.keys())
        environment.emplace(key.toStdString(), process.value(key).toStdString());
    return environment;
}

Result<Configuration> Configuration::make(std::string_view text)
{
    // StrictMode refuses malformed text, where the default mode would try to repair it.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || text.empty())
        return invalid();
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return invalid();
    // host() gives an IPv6 address without its brackets, hence the bare "::1" compared below.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return invalid();
    // An empty user or password ("https://:@host") still counts as present.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || !url.userInfo().isEmpty())
        return invalid();
    if (url.hasQuery() || url.hasFragment())
        return invalid();
    const QString path = url.path(QUrl::FullyEncoded);
    // A lone slash is kept as given, so the normal form may end with or without one; "/v1" is
    // refused.
    if (!path.isEmpty() && path != QLatin1String("/"))
        return invalid();
    // Plain HTTP is accepted only for this machine's own loopback names; every other host needs
    // HTTPS.
    if (scheme == QLatin1String("http")) {
        if (host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1") && host != QLatin1String("::1"))
            return invalid();
    } else if (scheme != QLatin1String("https")) {
        return invalid();
    }

    QUrl rebuilt;
    rebuilt.setScheme(scheme);
    rebuilt.setHost(host, QUrl::StrictMode);
    // port() is -1 when the text names none; the rebuilt URL then has none either, rather than an
    // explicit default.
    if (url.port() >= 0)
        rebuilt.setPort(url.port());
    rebuilt.setPath(path, QUrl::StrictMode);
    if (!rebuilt.isValid() || rebuilt.host().isEmpty())
        return invalid();
    return Configuration(rebuilt);
}

std::string Configuration::baseURLString() const { return m_baseURL.toString(QUrl::FullyEncoded).toStdString(); }

} // namespace qm
