#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace qm {

// An instant of the scheduling records. Microseconds, so that every value written as seconds since
// 2001-01-01 00:00:00 UTC in a JSON number (a double) reads back as the same instant.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

Instant instantNow();

// The JSON form of an instant: seconds, with fraction, since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(Instant instant);
// Any finite number of seconds within about 3,000 years of the reference date; nothing else can be
// held without overflow, so it is a DecodingError rather than a wrapped instant.
Result<Instant> instantFromReferenceSeconds(double seconds, std::string_view what);

Json instantToJson(Instant instant);
Result<Instant> readInstant(const Json& value, std::string_view what);
// A UUID string in either letter case.
Result<Uuid> readUuid(const Json& value, std::string_view what);

// Members of the scheduling records; optional members read absent or null as no value.
Result<Instant> readInstantMember(const JsonObjectReader& reader, std::string_view key);
Result<std::optional<Instant>> readOptionalInstantMember(const JsonObjectReader& reader, std::string_view key);
Result<Uuid> readUuidMember(const JsonObjectReader& reader, std::string_view key);
Result<std::optional<Uuid>> readOptionalUuidMember(const JsonObjectReader& reader, std::string_view key);

} // namespace qm
