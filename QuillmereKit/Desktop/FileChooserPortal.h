#pragma once

#include <chrono>

namespace qm {

// Whether the session bus has a desktop portal that offers its file chooser
// (org.freedesktop.portal.FileChooser): asks the portal for the interface's version and waits at
// most `timeout` (a portal that is installed but not running is started by the bus). Usable before
// the application object exists: it opens a connection of its own and closes it again.
bool fileChooserPortalReachable(std::chrono::milliseconds timeout);

} // namespace qm
