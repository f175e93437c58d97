#include "quor/core/home.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <stdexcept>

namespace Quor::Core {

boost::filesystem::path getQuorHomePath()
{
    // An empty HOME is no folder: taken as the current one it would put the
    // whole tree, credentials included, wherever the process happens to run.
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw std::runtime_error("HOME is not set: the home folder cannot be formed");
    return boost::filesystem::path(home) / ".Quor";
}

boost::filesystem::path getLogsFolder() { return getQuorHomePath() / "logs"; }

void QuorInit()
{
    try {
        const auto home = getQuorHomePath();
        for (const char* sub : {"logs", "editor", "cache", "tmp"})
            boost::filesystem::create_directories(home / sub);
    } catch (const std::exception&) {
        // The first folder that cannot be made ends the set-up; the later
        // ones stay uncreated.
    }
}

} // namespace Quor::Core
