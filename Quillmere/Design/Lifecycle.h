#pragma once

#include <QLoggingCategory>

namespace qm::ui {

// The application's own log lines about starting, windows, hand-offs between launches and quitting
// (journald or standard error).
Q_DECLARE_LOGGING_CATEGORY(lifecycle)

} // namespace qm::ui
