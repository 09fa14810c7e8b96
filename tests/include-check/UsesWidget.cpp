/*
 * Adds up the Widget.h values and an empty map's size: 1 + 2 + 3 + 0 = 6.
 */
#include "Widget.h"

#include <map>

static int helperOfUses() { return widgetCount(); }

int usesWidget()
{
    std::map<int, int> counts;
    return Widget().size() + helperOfUses() + WIDGET_LIMIT + int(counts.size());
}
