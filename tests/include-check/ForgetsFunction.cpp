/*
 * Passes on the result of widgetCount(), an inline function of Widget.h.
 */
#include "WidgetForward.h"

int forgetsFunction() { return widgetCount(); }
