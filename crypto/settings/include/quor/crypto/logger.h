#pragma once

namespace Quor::Crypto {

// Sets up the module's logging on first use: the settings file first, then
// the module's log file (never rolled over) and console output attached to
// the process-wide logger. Later calls do nothing. Never throws.
void initLogger();

} // namespace Quor::Crypto
