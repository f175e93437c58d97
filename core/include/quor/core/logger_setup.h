#pragma once

#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <functional>
#include <mutex>

namespace Quor::Core::log {

// How one module logs: where its file goes, whether it rolls, and where the
// maximum severity comes from.
struct ModuleLogSetup {
    // Read on every call: it reloads the module's settings. Only the value
    // read by the first module to set up fixes the logger's maximum severity.
    std::function<Severity()> level;
    // The module's log file.
    std::function<boost::filesystem::path()> file;
    // Rolling: 0 and 0 keep one growing file.
    std::size_t maxSize = 0;
    std::size_t maxFiles = 0;
    // Create the home folder tree (logs, editor, cache, tmp) first.
    bool runQuorInit = true;
    // End the "Error on plog initialization" notice with a line break, for
    // hosts that read replies line by line from the same standard output.
    bool failureNoticeEndsLine = false;
};

// Sets up the module's logging once per process (one flag per module): the
// first module in the process creates the shared logger with its maximum
// severity, later ones add their file and console outputs to it. A failure
// (HOME unset, unreadable settings, a file that cannot be opened) is written
// to standard error and the module goes on without logging; it is tried
// again on the next call. Returns whether the module's logging is set up.
bool setUpModuleLogging(std::once_flag& once, const ModuleLogSetup& setup) noexcept;

// The usual case: the module's file `fileName` in the home logs folder, one
// growing file, the home folder tree made first.
bool setUpHomeModuleLogging(std::once_flag& once, const char* fileName, std::function<Severity()> level) noexcept;

// Attaches a file output and a console output to the process-wide logger,
// creating the logger with `level` when no module has done so yet.
void attachModuleOutputs(
    Severity level, const boost::filesystem::path& file, std::size_t maxSize, std::size_t maxFiles);

} // namespace Quor::Core::log
