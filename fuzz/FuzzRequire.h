#pragma once

#include <cstdlib>

namespace qm::fuzz {

// A property the target checks: when it does not hold, the fuzzer is told by the crash.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace qm::fuzz
