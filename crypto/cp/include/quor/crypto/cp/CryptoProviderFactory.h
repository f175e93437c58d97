#pragma once

#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/cp/ICertificateStorage.h"
#include "quor/crypto/cp/IExtract.h"
#include "quor/crypto/cp/ISign.h"
#include "quor/crypto/cp/IVerify.h"

#include <memory>
#include <vector>

namespace Quor::Crypto {

// Hands out the objects of a provider: fresh ones on every call, for
// CryptoPro only and only while its library is loaded; empty pointers
// otherwise.
class CryptoProviderFactory {
public:
    static bool CryptoProIsAvaible();
    static bool OpenSslIsAvaible();
    static bool NativeAvaible();

    static std::shared_ptr<ISign> getSigner(CryptoProvider provider);
    static std::shared_ptr<IVerify> getVerifycator(CryptoProvider provider);
    static std::shared_ptr<IExtract> getExtracter(CryptoProvider provider);
    // The personal store "My".
    static std::shared_ptr<ICertificateStorage> getStorage(CryptoProvider provider);

    // CryptoPro first when available, then Native.
    static std::vector<CryptoProvider> getAvaibleCryptoproviderList();
};

} // namespace Quor::Crypto
