/*
 * Converts instants and UUIDs between their in-memory types and the JSON of the scheduling
 * records. The member readers fetch a value by key, pass it to readInstant or readUuid with that
 * key as the name used in errors, and hand the first failure up. Writing an instant takes the
 * reverse route through secondsSinceReferenceDate.
 */
#include "QuillmereKit/Wire/RecordCoding.h"

#include <cmath>
#include <string>

namespace qm {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t referenceDateUnixSeconds = 978'307'200;
constexpr std::int64_t microsecondsPerSecond = 1'000'000;
// About 3,170 years either side: far beyond any schedule, and far inside what 64-bit microseconds hold.
constexpr double maxReferenceSeconds = 1e11;
} // namespace

Instant instantNow()
{
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

double secondsSinceReferenceDate(Instant instant)
{
    // The epochs are subtracted as integers before the conversion to double, so no precision is
    // spent on the distance between them: 978,307,201.5 Unix seconds gives 1,500,000 microseconds,
    // then 1.5.
    const std::int64_t micros = instant.time_since_epoch().count() - referenceDateUnixSeconds * microsecondsPerSecond;
    return static_cast<double>(micros) / static_cast<double>(microsecondsPerSecond);
}

Result<Instant> instantFromReferenceSeconds(double seconds, std::string_view what)
{
    // Has to come before the integer cast below, which is undefined for NaN, infinity or values
    // beyond 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return decodingError(what, "expected a date within the supported range");
    // Whole seconds and the fraction apart: the fraction is exact, so every instant this program
    // wrote (until the 23rd century) comes back to the microsecond.
    const double whole = std::floor(seconds);
    // Taking the floor keeps the fraction non-negative for earlier dates too: -0.25 splits into -1
    // and 0.75, giving -1,000,000 + 750,000 = -250,000 microseconds. A fraction that rounds up to
    // 1,000,000 carries into the next second.
    const double fraction = seconds - whole;
    const std::int64_t micros = static_cast<std::int64_t>(whole) * microsecondsPerSecond
        + std::llround(fraction * static_cast<double>(microsecondsPerSecond));
    return Instant{std::chrono::microseconds{micros + referenceDateUnixSeconds * microsecondsPerSecond}};
}

Json instantToJson(Instant instant)
{
    return Json(secondsSinceReferenceDate(instant));
}

Result<Instant> readInstant(const Json& value, std::string_view what)
{
    QM_TRY(const double seconds, readDouble(value, what));
    return instantFromReferenceSeconds(seconds, what);
}

Result<Uuid> readUuid(const Json& value, std::string_view what)
{
    QM_TRY(const std::string text, readString(value, what));
    const auto uuid = Uuid::parse(text);
    if (!uuid)
        return decodingError(what, "expected a UUID");
    return *uuid;
}

Result<Instant> readInstantMember(const JsonObjectReader& reader, std::string_view key)
{
    QM_TRY(const Json* member, reader.required(key));
    return readInstant(*member, key);
}

Result<std::optional<Instant>> readOptionalInstantMember(const JsonObjectReader& reader, std::string_view key)
{
    if (!reader.hasValue(key))
        return std::optional<Instant>();
    // Dereferencing find() relies on the hasValue() test above.
    QM_TRY(const Instant instant, readInstant(*reader.find(key), key));
    return std::optional<Instant>(instant);
}

Result<Uuid> readUuidMember(const JsonObjectReader& reader, std::string_view key)
{
    QM_TRY(const Json* member, reader.required(key));
    return readUuid(*member, key);
}

Result<std::optional<Uuid>> readOptionalUuidMember(const JsonObjectReader& reader, std::string_view key)
{
    if (!reader.hasValue(key))
        return std::optional<Uuid>();
    QM_TRY(const Uuid uuid, readUuid(*reader.find(key), key));
    return std::optional<Uuid>(uuid);
}

} // namespace qm
