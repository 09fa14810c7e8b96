#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <chrono>

namespace qm {

// Waits `duration` on the event loop's timer (which does not count a system suspend), or ends
// early with CancellationError when `cancellation` is cancelled.
QCoro::Task<Result<void>> sleepFor(std::chrono::milliseconds duration, CancellationToken cancellation = {});

} // namespace qm
