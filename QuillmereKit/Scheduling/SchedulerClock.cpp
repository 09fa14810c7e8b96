/*
 * Gives the abstract clock its one out-of-line destructor definition.
 */
#include "QuillmereKit/Scheduling/SchedulerClock.h"

namespace qm {

SchedulerClock::~SchedulerClock() = default;

} // namespace qm
