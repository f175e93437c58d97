// The module without a usable provider library: run with no library at the
// fixed path (without_provider.sh) and with one that lacks a name
// (with_provider.sh and the lacking stand-in; QUOR_EXPECT_LACKING names it).
#include "quor/crypto/cp/CpCertStoreHandler.h"
#include "quor/crypto/cp/CryptoProLibApi.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <cstdlib>
#include <string>

using namespace Quor::Crypto;

TEST(ProviderMissing, NothingIsHandedOut)
{
    EXPECT_FALSE(CryptoProLibApi::instance().isLoaded());
    EXPECT_FALSE(CryptoProviderFactory::CryptoProIsAvaible());
    for (CryptoProvider p : {CryptoProvider::CryptoPro, CryptoProvider::Native, CryptoProvider::Unknown}) {
        EXPECT_FALSE(CryptoProviderFactory::getSigner(p));
        EXPECT_FALSE(CryptoProviderFactory::getVerifycator(p));
        EXPECT_FALSE(CryptoProviderFactory::getExtracter(p));
        EXPECT_FALSE(CryptoProviderFactory::getStorage(p));
    }
    EXPECT_EQ(
        CryptoProviderFactory::getAvaibleCryptoproviderList(), std::vector<CryptoProvider>{CryptoProvider::Native});
    EXPECT_EQ(nlohmann::json(CryptoProviderFactory::getAvaibleCryptoproviderList()).dump(), R"(["Native"])");
}

TEST(ProviderMissing, UnresolvedCallsThrowAndTheStoreHolderCopes)
{
    const char* lacking = std::getenv("QUOR_EXPECT_LACKING");
    auto& api = CryptoProLibApi::instance();
    if (lacking && *lacking) {
        // Resolution stops at the missing name: those before it are there.
        EXPECT_FALSE(api.CadesFreeBlobArray.empty());
        EXPECT_TRUE(api.CadesFormatMessage.empty());
        EXPECT_TRUE(api.CryptVerifyMessageSignature.empty());
    } else {
        EXPECT_TRUE(api.CadesMsgOpenToEncode.empty());
    }
    EXPECT_THROW(
        api.CryptVerifyMessageSignature(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), boost::bad_function_call);
    // The store holder logs the failure and reports no store.
    CryptoPro::CpCertStoreHandler store(L"My");
    EXPECT_FALSE(store.isValid());
    EXPECT_FALSE(store.open());
}
