#pragma once

// QCOMPARE of two JSON values, shown as their text when they differ. QtTest's generic comparison
// would probe the JSON type's templated conversions against every type it knows how to print, which
// cost seconds of compile time in each test that compares JSON.

#include <nlohmann/json.hpp>

#include <QtTest>

namespace QTest {

template <class Json>
bool compareJsonValues(const Json& t1, const Json& t2, const char* actual, const char* expected, const char* file,
                       int line)
{
    return compare_helper(
        t1 == t2, "Compared values are not the same", [&t1] { return qstrdup(t1.dump().c_str()); },
        [&t2] { return qstrdup(t2.dump().c_str()); }, actual, expected, file, line);
}

inline bool qCompare(const nlohmann::json& t1, const nlohmann::json& t2, const char* actual, const char* expected,
                     const char* file, int line)
{
    return compareJsonValues(t1, t2, actual, expected, file, line);
}

inline bool qCompare(const nlohmann::ordered_json& t1, const nlohmann::ordered_json& t2, const char* actual,
                     const char* expected, const char* file, int line)
{
    return compareJsonValues(t1, t2, actual, expected, file, line);
}

} // namespace QTest
