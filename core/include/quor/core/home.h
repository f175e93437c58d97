#pragma once

#include <boost/filesystem/path.hpp>

namespace Quor::Core {

// $HOME/.Quor; HOME is read on every call. Throws std::runtime_error when
// HOME is not set or empty.
boost::filesystem::path getQuorHomePath();

// $HOME/.Quor/logs
boost::filesystem::path getLogsFolder();

// Creates logs, editor, cache and tmp below the home folder, in that order.
// The first failure ends the operation silently.
void QuorInit();

} // namespace Quor::Core
