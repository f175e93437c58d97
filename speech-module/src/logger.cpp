#include "quor/vosk/logger.h"

#include "quor/core/logger_setup.h"
#include "quor/vosk/settings.h"

#include <mutex>

namespace Quor::Vosk {

void initLogger()
{
    static std::once_flag once;
    Core::log::ModuleLogSetup setup;
    // Reading the level loads the settings file on first use (and writes it
    // when missing).
    setup.level = [] { return QuorVoskSettings::instance().logLevel; };
    setup.file = [] { return boost::filesystem::path("QuorVosk.log"); };
    setup.maxSize = 1000000;
    setup.maxFiles = 6;
    setup.runQuorInit = false;
    // The host reads replies line by line from the same output.
    setup.failureNoticeEndsLine = true;
    Core::log::setUpModuleLogging(once, setup);
}

} // namespace Quor::Vosk
