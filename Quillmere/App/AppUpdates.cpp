/*
 * Hands the parent to QObject; the header's defaults do the rest.
 */
#include "AppUpdates.h"

namespace qm::ui {

AppUpdates::AppUpdates(QObject* parent) : QObject(parent) {}

} // namespace qm::ui
