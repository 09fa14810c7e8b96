#pragma once

#include <chrono>
#include <functional>

namespace qm {

// A monotonic clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME), for
// deadlines that are meant in wall time: a call's five seconds, an approval's two minutes.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

// How components read the continuous clock, so that tests can drive time.
using ContinuousClockSource = std::function<ContinuousClock::time_point()>;

} // namespace qm
