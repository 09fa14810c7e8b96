#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QUrl>

#include <string>

namespace qm {

struct ServerOrigin;

// One account on one server: the owner of all local data and of every local-access grant. Two
// contexts are the same account exactly when both fields are equal.
class LocalAccountContext {
public:
    // From the service's base URL: an http or https URL with a host, no user information and a
    // port of 1 to 65,535 (443 or 80 when none is given); path, query and fragment are ignored.
    // Anything else fails with LocalPrivacyError::invalidContext.
    static Result<LocalAccountContext> make(const QUrl& origin, const Uuid& accountID);
    // The same rules applied to an origin already split into its parts.
    static Result<LocalAccountContext> make(const ServerOrigin& origin, const Uuid& accountID);

    // scheme "://" host ":" port, lower case: the key of the server's ServerOrigin.
    const std::string& origin() const { return m_origin; }
    const Uuid& accountID() const { return m_accountID; }
    // 64 lower-case hexadecimal digits: SHA-256 of the origin, a line feed and the lower-case
    // account identifier. Names the account's folder and its key in the keyring.
    std::string storageID() const;

    friend bool operator==(const LocalAccountContext&, const LocalAccountContext&) = default;

private:
    LocalAccountContext(std::string origin, Uuid accountID) : m_origin(std::move(origin)), m_accountID(accountID) {}

    std::string m_origin;
    Uuid m_accountID;
};

} // namespace qm
