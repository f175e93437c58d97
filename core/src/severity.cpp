/*
 * Maps Severity values to and from lower-case names by their position in one table, so the table's
 * order must match the enum's numeric values; unknown names and out-of-range values both map to
 * none.
 */
#include "quor/core/severity.h"

#include <array>

namespace Quor::Core {

namespace {
constexpr std::array<const char*, 7> kNames = {"none", "fatal", "error", "warning", "info", "debug", "verbose"};
}

Severity severityFromName(const std::string& name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i])
            return static_cast<Severity>(i);
    return none;
}

const char* severityToName(Severity s)
{
    const int i = static_cast<int>(s);
    return (i >= 0 && i < static_cast<int>(kNames.size())) ? kNames[static_cast<std::size_t>(i)] : "none";
}

} // namespace Quor::Core
