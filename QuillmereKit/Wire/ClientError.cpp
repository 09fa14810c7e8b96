/*
 * Creates the client errors that carry a status number and gives the sentence for each code. The
 * HTTP status is the only number that reaches the text.
 */
#include "QuillmereKit/Wire/ClientError.h"

namespace qm {

ClientError ClientError::keychain(std::int32_t status)
{
    ClientError error(Code::keychain);
    error.keychainStatus = status;
    return error;
}

// Use this rather than Code::http alone, which would leave the status at 0 and read "HTTP 0"
// instead of, say, "HTTP 404".
ClientError ClientError::http(std::int64_t status)
{
    ClientError error(Code::http);
    error.httpStatus = status;
    return error;
}

std::string ClientError::description() const
{
    // Without a default case, a compiler that warns about unhandled enum values can point out a
    // new code that has no sentence.
    switch (code) {
    case Code::keychain: return "The sign-in token could not be accessed in the keyring.";
    case Code::http: return "Quillmere could not complete the request (HTTP " + std::to_string(httpStatus) + ").";
    case Code::zeroRetention: return "Saving is off while Zero Data Retention is on.";
    case Code::configuration: return "The Quillmere server address is invalid.";
    case Code::invalidResponse: return "Quillmere returned an unreadable response.";
    case Code::responseTooLarge: return "The response was too large.";
    case Code::streamTooLarge: return "The stream exceeded its size limit.";
    case Code::incompleteStream: return "The stream ended before completion. Usage may still be awaiting confirmation.";
    case Code::invalidCallback: return "The sign-in callback is invalid. Start sign-in again.";
    case Code::stateMismatch: return "This sign-in does not match the current attempt. Start sign-in again.";
    case Code::accessDenied: return "Sign-in was cancelled.";
    case Code::noAuthorization: return "Sign in to continue.";
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return "Quillmere returned an unreadable response.";
}

} // namespace qm
