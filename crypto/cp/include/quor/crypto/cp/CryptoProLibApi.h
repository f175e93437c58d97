#pragma once

#include "cades_api.h"

#include <boost/dll/shared_library.hpp>
#include <boost/function.hpp>

namespace Quor::Crypto {

// The CAdES provider library, opened once per process from its fixed path,
// and its functions resolved by name. Every call into the provider goes
// through these callables; calling one that was not resolved throws
// boost::bad_function_call ("call to empty boost::function").
class CryptoProLibApi {
public:
    static constexpr const char* kLibraryPath = "/opt/cprocsp/lib/amd64/libcades.so";

    // The process-wide binding; the first call loads the library.
    static CryptoProLibApi& instance();

    // The library is open and all 73 functions were resolved.
    bool isLoaded() const;

    CryptoProLibApi(const CryptoProLibApi&) = delete;
    CryptoProLibApi& operator=(const CryptoProLibApi&) = delete;

#define CADES_FN(name) boost::function<decltype(::name)> name;
#include "cades_functions.inc"
#undef CADES_FN

    // Not one of the 73: resolved when the library exports it, and its
    // absence does not change the loaded state. Free chains with
    // freeCertificateChain(), which checks for it.
    boost::function<decltype(::CertFreeCertificateChain)> CertFreeCertificateChain;

    // Releases a chain context when the library can; null is ignored.
    void freeCertificateChain(PCCERT_CHAIN_CONTEXT chain) const;

private:
    CryptoProLibApi();
    // Opens `path` and resolves the names in order, stopping at the first
    // missing one. Never throws.
    void load(const char* path);

    boost::dll::shared_library library;
};

} // namespace Quor::Crypto
