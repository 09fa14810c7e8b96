/*
 * Counts the map's entries, narrowing the size to int.
 */
#include <string>

int forgetsSystemHeader(const std::map<std::string, int>& counts) { return int(counts.size()); }
