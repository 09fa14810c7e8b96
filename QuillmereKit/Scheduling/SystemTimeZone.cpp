#include "QuillmereKit/Scheduling/SystemTimeZone.h"

#include <date/tz.h>

#include <cstdlib>
#include <exception>
#include <string_view>

namespace qm {

const date::time_zone& systemTimeZone()
{
    // The zone library reports an unknown or missing zone by throwing; none of that may escape.
    try {
        if (const char* variable = std::getenv("TZ")) {
            std::string_view name(variable);
            if (!name.empty() && name.front() == ':')
                name.remove_prefix(1);
            if (!name.empty()) {
                try {
                    return *date::locate_zone(name);
                } catch (const std::exception&) {
                    // A POSIX rule string or an unknown name: fall back to the system's zone.
                }
            }
        }
        return *date::current_zone();
    } catch (const std::exception&) {
        return *date::locate_zone("UTC");
    }
}

} // namespace qm
