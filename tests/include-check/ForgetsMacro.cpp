// Returns WIDGET_LIMIT, the macro that Widget.h sets to 3.
int forgetsMacro() { return WIDGET_LIMIT; }
