/*
 * Loads the CryptoPro library once per process and binds each function named in
 * cades_functions.inc to a callable member. Loading stops quietly when the library is missing or
 * when a name is not found, and isLoaded reports success only if every listed function was bound.
 * CertFreeCertificateChain is bound separately and is optional.
 */
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <boost/dll/import.hpp>

#include <exception>

namespace Quor::Crypto {

CryptoProLibApi& CryptoProLibApi::instance()
{
    // A function-local static, so it is built on first use and only once.
    static CryptoProLibApi api;
    return api;
}

CryptoProLibApi::CryptoProLibApi() { load(kLibraryPath); }

void CryptoProLibApi::load(const char* path)
{
    namespace dll = boost::dll;
    try {
        // rtld_local keeps the library's symbols out of other libraries' lookups;
        // search_system_folders lets a bare library name be found in system folders.
        library.load(
            path, dll::load_mode::rtld_lazy | dll::load_mode::rtld_local | dll::load_mode::search_system_folders);
    } catch (const std::exception&) {
        return; // no provider: nothing is resolved, isLoaded() is false
    }
    try {
        // Each callable keeps the library alive; the first missing name ends
        // the loading, leaving the rest empty.
#define CADES_FN(name) name = dll::import <decltype(::name)>(library, #name);
#include "cades_functions.inc"
#undef CADES_FN
    } catch (const std::exception&) {
        return;
    }
    // This function is optional; freeCertificateChain does nothing while it is unbound.
    if (library.has("CertFreeCertificateChain"))
        CertFreeCertificateChain =
            dll::import <decltype(::CertFreeCertificateChain)>(library, "CertFreeCertificateChain");
}

bool CryptoProLibApi::isLoaded() const
{
    // A partly bound library counts as not loaded.
    if (!library.is_loaded())
        return false;
#define CADES_FN(name)                                                                                                 \
    if (name.empty())                                                                                                  \
        return false;
#include "cades_functions.inc"
#undef CADES_FN
    return true;
}

void CryptoProLibApi::freeCertificateChain(PCCERT_CHAIN_CONTEXT chain) const
{
    if (chain && !CertFreeCertificateChain.empty())
        CertFreeCertificateChain(chain);
}

} // namespace Quor::Crypto
