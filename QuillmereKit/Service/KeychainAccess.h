#pragma once

#include "QuillmereKit/Support/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// Generic-password items of the Secret Service (gnome-keyring, KeePassXC, KDE's wallet), found by
// two attributes, "service" and "account". Synchronous and blocking: call it only from a worker
// thread. A missing item is an answer, not a failure; every other failure is
// ClientError::keychain carrying the Secret Service's error code. An item in a locked collection
// that could not be unlocked is such a failure, never a missing item. There is no fallback to a
// plaintext file: without a Secret Service every call fails.
class KeychainAccess {
public:
    // The status the design's keychain reports for a missing item; never returned as a failure.
    static constexpr std::int32_t itemNotFoundStatus = -25300;

    // The item's bytes, or nullopt when there is no such item.
    static Result<std::optional<std::string>> read(const std::string& service, const std::string& account);
    // Creates the item or replaces its secret in place; it holds exactly `data` afterwards.
    static Result<void> write(const std::string& data, const std::string& service, const std::string& account,
                              const std::string& label);
    // No such item exists afterwards; removing a missing item succeeds.
    static Result<void> remove(const std::string& service, const std::string& account);
};

} // namespace qm
