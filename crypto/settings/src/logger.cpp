#include "quor/crypto/logger.h"

#include "quor/core/logger_setup.h"
#include "quor/crypto/QuorCryptoSettings.h"

#include <mutex>

namespace Quor::Crypto {

void initLogger()
{
    static std::once_flag once;
    Core::log::ModuleLogSetup setup;
    // Reading the level makes the settings folder and file on the first run,
    // before the log opens.
    setup.level = [] { return QuorCryptoSettings::instance().logLevel; };
    setup.file = [] { return QuorCryptoSettings::getLogFilePath(); };
    setup.maxSize = 0;
    setup.maxFiles = 0;
    setup.runQuorInit = false;
    Core::log::setUpModuleLogging(once, setup);
}

} // namespace Quor::Crypto
