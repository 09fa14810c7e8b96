/*
 * Reads the kernel's boot-time clock and joins its seconds and nanoseconds into one time point.
 */
#include "QuillmereKit/Async/ContinuousClock.h"

#include <ctime>

namespace qm {

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

} // namespace qm
