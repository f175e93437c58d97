#include "quor/vosk/logger.h"

#include "quor/core/logger_setup.h"
#include "quor/vosk/settings.h"

#include <iostream>
#include <mutex>

namespace Quor::Vosk {

void initLogger()
{
    static std::once_flag once;
    try {
        // Loads the settings file on first use (and writes it when missing).
        QuorVoskSettings::instance();
    } catch (const std::exception& e) {
        std::cout << "Error on plog initialization" << std::endl;
        std::cerr << "QuorVosk: " << e.what() << std::endl;
        return;
    } catch (...) {
        std::cout << "Error on plog initialization" << std::endl;
        return;
    }
    Core::logging::ModuleLogSetup setup;
    setup.level = [] { return QuorVoskSettings::instance().logLevel; };
    setup.file = [] { return boost::filesystem::path("QuorVosk.log"); };
    setup.maxSize = 1000000;
    setup.maxFiles = 6;
    setup.runQuorInit = false;
    Core::logging::setUpModuleLogging(once, setup);
}

} // namespace Quor::Vosk
