// Returns the result of helperOfUses, a name UsesWidget.cpp defines as static.
int borrowsHelper() { return helperOfUses(); }
