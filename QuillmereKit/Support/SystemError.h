#pragma once

#include <cstring>
#include <string>

namespace qm {

// A failed system call, shown with the system's own sentence for its error number.
struct SystemError {
    int code = 0;

    std::string description() const { return std::strerror(code); }
    friend bool operator==(const SystemError&, const SystemError&) = default;
};

} // namespace qm
