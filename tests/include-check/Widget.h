/*
 * Supplies a stateless type, an inline function and a macro, worth 1, 2 and 3.
 */
#pragma once

struct Widget {
    int size() const { return 1; }
};

inline int widgetCount() { return 2; }

#define WIDGET_LIMIT 3
