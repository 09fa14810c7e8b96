#pragma once

#include "QuillmereKit/Support/Result.h"

#include <QUrl>

#include <string>
#include <string_view>

namespace qm {

// One browser sign-in attempt (authorization code with a proof key, S256): a secret verifier that
// stays here until the code is exchanged, and an opaque state that the browser page hands back.
struct PKCE {
    std::string verifier; // 43 base64url characters of 32 random bytes
    std::string state;    // another 43 of another 32

    // Fails with ClientError::keychain when the random source fails.
    static Result<PKCE> make();

    std::string challenge() const { return challengeFor(verifier); }
    // base64url(SHA-256(verifier)), no padding.
    static std::string challengeFor(std::string_view verifier);

    // <base>/desktop/authorize?state=…&code_challenge=…&code_challenge_method=S256.
    // Fails with ClientError::configuration.
    Result<QUrl> authorizeURL(const QUrl& baseURL) const;

    // The authorization code carried by the callback address
    // quillmere://auth/callback?state=…&code=…, checked strictly and case-sensitively on the text as
    // received (a parsed QUrl would already have lower-cased the scheme and host). Fails with
    // ClientError::invalidCallback, stateMismatch or accessDenied; the attempt stays usable.
    Result<std::string> code(std::string_view callback) const;

    // RFC 4648 section 5, without padding.
    static std::string base64Url(const unsigned char* bytes, std::size_t count);
};

} // namespace qm
