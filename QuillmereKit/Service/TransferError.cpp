/*
 * Gives each kind of failed transfer its fixed sentence; networkError never enters the text.
 */
#include "QuillmereKit/Service/TransferError.h"

namespace qm {

std::string TransferError::description() const
{
    switch (kind) {
    case Kind::timedOut: return "The request timed out.";
    case Kind::cannotConnect: return "Could not connect to the server.";
    case Kind::hostNotFound: return "A server with the specified hostname could not be found.";
    case Kind::connectionLost: return "The network connection was lost.";
    case Kind::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case Kind::notConnected: return "The Internet connection appears to be offline.";
    // Leaves the switch instead of returning, so unknown and values outside the enumerators share
    // the general sentence below.
    case Kind::unknown: break;
    }
    return "The network request failed.";
}

} // namespace qm
