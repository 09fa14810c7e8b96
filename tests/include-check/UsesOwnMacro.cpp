/*
 * Returns 3, the limit from the header it includes directly.
 */
#include "Widget.h"

int usesOwnMacro() { return WIDGET_LIMIT; }
