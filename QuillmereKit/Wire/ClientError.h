#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Failures of the service client detected on this side. Each case has one fixed sentence, which is what
// the user sees; the payloads are for logs and for callers that react to a status.
struct ClientError {
    enum class Code {
        keychain,
        http,
        zeroRetention,
        configuration,
        invalidResponse,
        responseTooLarge,
        streamTooLarge,
        incompleteStream,
        invalidCallback,
        stateMismatch,
        accessDenied,
        noAuthorization,
    };

    ClientError(Code errorCode) : code(errorCode) {} // NOLINT(google-explicit-constructor)

    static ClientError invalidResponse() { return Code::invalidResponse; }
    static ClientError keychain(std::int32_t status);
    static ClientError http(std::int64_t status);

    Code code;
    std::int32_t keychainStatus = 0; // only for Code::keychain; never shown
    std::int64_t httpStatus = 0;     // only for Code::http

    std::string description() const;
};

} // namespace qm
