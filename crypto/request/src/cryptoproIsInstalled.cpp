/*
 * Finds a CryptoPro tool on disk and remembers its path in the shared settings, so that later
 * calls only check that the remembered path still exists. A remembered path that no longer exists
 * is cleared and saved before the search starts, so a failed search leaves the setting empty. The
 * search walks each root recursively and stops at the first file named after either tool.
 */
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/QuorCryptoSettings.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Quor::Crypto::fstools {

bool cryptoproIsInstalled()
{
    QuorCryptoSettings& settings = QuorCryptoSettings::instance();
    // An empty path is never passed to exists; a remembered path that still exists skips the
    // search and writes nothing.
    if (!settings.cryptoProPath.empty() && fs::exists(settings.cryptoProPath))
        return true;
    settings.cryptoProPath.clear();
    settings.save();

    static const char* const kRoots[] = {"/opt/cprocsp", "/opt", "/opt/cprocsp/lib"};
    static const char* const kTools[] = {"cptools", "certmgr"};
    for (const char* root : kRoots) {
        try {
            // Folders that cannot be read are passed over by skip_permission_denied instead of
            // throwing, so one closed subfolder does not end the walk.
            for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied), end;
                 it != end; ++it) {
                const std::string name = it->path().filename().string();
                for (const char* tool : kTools) {
                    if (name == tool) {
                        QLOG_INFO << "Crypto Pro found on path: " << it->path().string();
                        settings.cryptoProPath = it->path().string();
                        settings.save();
                        return true;
                    }
                }
            }
        } catch (const std::exception& e) {
            QLOG_ERROR << boost::diagnostic_information(e);
            // The break leaves the loop over roots, so an error while walking one root also skips
            // the roots after it.
            break;
        }
    }
    QLOG_ERROR << "CryptoPRO not found!";
    return false;
}

} // namespace Quor::Crypto::fstools
