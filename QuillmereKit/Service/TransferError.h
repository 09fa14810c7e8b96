#pragma once

#include <string>

namespace qm {

// A failed HTTP transfer (no connection, time-out, TLS, dropped connection), as the network layer
// reports it. The sentence is fixed per kind: never the request's address, headers or body.
struct TransferError {
    enum class Kind {
        timedOut,
        cannotConnect,
        hostNotFound,
        connectionLost,
        secureConnectionFailed,
        notConnected,
        unknown,
    };

    Kind kind = Kind::unknown;
    int networkError = 0; // the network layer's own code, for logs; never shown

    std::string description() const;
};

} // namespace qm
