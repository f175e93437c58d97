#include "quor/crypto/logger.h"

#include "quor/core/logger_setup.h"
#include "quor/crypto/QuorCryptoSettings.h"

#include <iostream>
#include <mutex>

namespace Quor::Crypto {

void initLogger()
{
    static std::once_flag once;
    try {
        // Makes the settings folder and file on the first run, before the log opens.
        QuorCryptoSettings::instance();
    } catch (const std::exception& e) {
        std::cout << "Error on plog initialization" << std::flush;
        std::cerr << "QuorCrypto: " << e.what() << std::endl;
        return;
    } catch (...) {
        std::cout << "Error on plog initialization" << std::flush;
        return;
    }
    Core::log::ModuleLogSetup setup;
    setup.level = [] { return QuorCryptoSettings::instance().logLevel; };
    setup.file = [] { return QuorCryptoSettings::getLogFilePath(); };
    setup.maxSize = 0;
    setup.maxFiles = 0;
    setup.runQuorInit = false;
    Core::log::setUpModuleLogging(once, setup);
}

} // namespace Quor::Crypto
