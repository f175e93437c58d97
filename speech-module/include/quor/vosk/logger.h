#pragma once

namespace Quor::Vosk {

// Sets up the module's logging on the first call of the process: the rolling
// file "QuorVosk.log" in the current folder (1000000 bytes, 6 files) and the
// console, at the settings' "logLevel". Never throws.
void initLogger();

} // namespace Quor::Vosk
