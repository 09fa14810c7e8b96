#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace qm::rfc3339 {

enum class Fraction { required, forbidden };

using TimePoint = std::chrono::system_clock::time_point;

// Reads an internet date-time: "YYYY-MM-DDTHH:MM:SS", fractional seconds as `fraction` asks, then
// "Z" or a "+HH:MM"/"-HH:MM" offset. Upper-case "T" and "Z" only, every field range-checked
// (no 24:00, no leap second, no 31 February); nothing else is accepted, not even surrounding
// white space. The result is the absolute instant; digits below nanoseconds are dropped. An instant
// the clock cannot hold (before 1677 or after 2262 with a 64-bit nanosecond clock) is refused.
std::optional<TimePoint> parse(std::string_view text, Fraction fraction);

// The service's form: first with fractional seconds, then without.
std::optional<TimePoint> parseInternetDateTime(std::string_view text);

} // namespace qm::rfc3339
