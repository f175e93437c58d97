/*
 * Hands out CryptoPro implementations of the signer, verifier, extractor and certificate storage.
 * They are given only when CryptoPro is the provider asked for and its library has loaded fully;
 * any other request, including Native, gets nullptr here. OpenSSL, and with it Native, always
 * reports as available.
 */
#include "quor/crypto/cp/CryptoProviderFactory.h"

#include "quor/crypto/cp/CpCertificateStorage.h"
#include "quor/crypto/cp/CpExtract.h"
#include "quor/crypto/cp/CpSigner.h"
#include "quor/crypto/cp/CpVerifySign.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

namespace Quor::Crypto {

namespace {

bool cryptoProWanted(CryptoProvider provider)
{
    // Both conditions are needed: asking for CryptoPro while its library is not fully loaded also
    // yields nullptr.
    return provider == CryptoProvider::CryptoPro && CryptoProviderFactory::CryptoProIsAvaible();
}

} // namespace

bool CryptoProviderFactory::CryptoProIsAvaible() { return CryptoProLibApi::instance().isLoaded(); }

bool CryptoProviderFactory::OpenSslIsAvaible() { return true; }

// Native availability is the same as OpenSSL's, which is always true.
bool CryptoProviderFactory::NativeAvaible() { return OpenSslIsAvaible(); }

std::shared_ptr<ISign> CryptoProviderFactory::getSigner(CryptoProvider provider)
{
    if (!cryptoProWanted(provider))
        return nullptr;
    return std::make_shared<CryptoPro::CpSigner>();
}

std::shared_ptr<IVerify> CryptoProviderFactory::getVerifycator(CryptoProvider provider)
{
    if (!cryptoProWanted(provider))
        return nullptr;
    return std::make_shared<CryptoPro::CpVerifySign>();
}

std::shared_ptr<IExtract> CryptoProviderFactory::getExtracter(CryptoProvider provider)
{
    if (!cryptoProWanted(provider))
        return nullptr;
    return std::make_shared<CryptoPro::CpExtract>();
}

std::shared_ptr<ICertificateStorage> CryptoProviderFactory::getStorage(CryptoProvider provider)
{
    if (!cryptoProWanted(provider))
        return nullptr;
    // The storage works over the My certificate store.
    return std::make_shared<CryptoPro::CpCertificateStorage>(CryptoPro::CpCertificateStorage::Storage::My);
}

std::vector<CryptoProvider> CryptoProviderFactory::getAvaibleCryptoproviderList()
{
    std::vector<CryptoProvider> list;
    // CryptoPro, when available, is listed before Native, which is always listed.
    if (CryptoProIsAvaible())
        list.push_back(CryptoProvider::CryptoPro);
    if (NativeAvaible())
        list.push_back(CryptoProvider::Native);
    return list;
}

} // namespace Quor::Crypto
