/*
 * Checks a server address and pairs its normalised form with an account, then derives a storage
 * name from the two. The URL overload rejects what must be judged on the whole URL, and passes the
 * split parts to the other overload, which checks scheme, host and port.
 */
#include "QuillmereKit/Service/LocalAccountContext.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Sha256.h"

#include <algorithm>

namespace qm {

Result<LocalAccountContext> LocalAccountContext::make(const QUrl& origin, const Uuid& accountID)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidContext};
    // Text without a scheme, such as `example.com/api`, parses as a relative URL and is refused
    // here.
    if (!origin.isValid() || origin.isRelative())
        return invalid;
    // An empty user ("https://@host") counts as present: the authority then holds an "@".
    if (!origin.userInfo().isEmpty() || origin.authority(QUrl::FullyEncoded).contains(u'@'))
        return invalid;
    return make(ServerOrigin(origin), accountID);
}

Result<LocalAccountContext> LocalAccountContext::make(const ServerOrigin& origin, const Uuid& accountID)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidContext};
    if (origin.scheme != "https" && origin.scheme != "http")
        return invalid;
    if (origin.host.empty() || origin.port < 1 || origin.port > 65'535)
        return invalid;
    // ServerOrigin lower-cases its parts, so the key is the normalised origin text.
    return LocalAccountContext(origin.key(), accountID);
}

std::string LocalAccountContext::storageID() const
{
    std::string account = m_accountID.toString();
    std::transform(account.begin(), account.end(), account.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // Existing data is found by this digest, so changing the separator, the letter case or the
    // order would lose track of it.
    return sha256Hex(m_origin + "\n" + account);
}

} // namespace qm
