#pragma once

#include <string>

namespace Quor::Core {

// Log severities; a record is written when its severity is not greater than
// the logger's maximum severity.
enum Severity : int {
    none = 0,
    fatal = 1,
    error = 2,
    warning = 3,
    info = 4,
    debug = 5,
    verbose = 6,
};

// "none", "fatal", ... "verbose" in settings files. An unknown name reads as
// none; a severity outside the scale is written as "none".
Severity severityFromName(const std::string& name);
const char* severityToName(Severity s);

} // namespace Quor::Core
