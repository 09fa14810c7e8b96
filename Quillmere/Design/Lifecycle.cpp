#include "Lifecycle.h"

namespace qm::ui {

Q_LOGGING_CATEGORY(lifecycle, "lifecycle")

} // namespace qm::ui
