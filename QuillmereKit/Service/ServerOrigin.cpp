#include "QuillmereKit/Service/ServerOrigin.h"

namespace qm {

ServerOrigin::ServerOrigin(const QUrl& url)
{
    scheme = url.scheme().toLower().toStdString();
    host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    const int explicitPort = url.port();
    // QUrl reports -1 when the URL names no port; https then gets 443, any other scheme 80.
    if (explicitPort >= 0)
        port = explicitPort;
    else
        port = scheme == "https" ? 443 : 80;
}

ServerOrigin ServerOrigin::fromString(std::string_view url)
{
    return ServerOrigin(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}

const ServerOrigin& ServerOrigin::production()
{
    static const ServerOrigin origin("https", std::string(productionHost), 443);
    return origin;
}

std::string ServerOrigin::key() const { return scheme + "://" + host + ":" + std::to_string(port); }

} // namespace qm
