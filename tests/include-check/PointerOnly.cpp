/*
 * Passes a Widget pointer through untouched, so a forward declaration is enough.
 */
#include "WidgetForward.h"

const Widget* pointerOnly(const Widget* widget) { return widget; }
