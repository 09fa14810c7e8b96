/*
 * Calls size() through a reference, which takes the complete Widget class.
 */
#include "WidgetForward.h"

int forgetsDefinition(const Widget& widget) { return widget.size(); }
