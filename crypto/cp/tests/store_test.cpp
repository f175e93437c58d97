// CpCertificateStorage on the throwaway personal store of the test PKI, and
// the factory with the provider loaded.
#include "cp_test_support.h"

#include "quor/crypto/cp/CpCertificateStorage.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Quor::Crypto;
using namespace Quor::Crypto::CryptoPro;
using namespace cptest;

namespace {

// Runs `command` through `run` and records a non-fatal failure with the output when the exit
// status is not zero, then strips trailing newlines and carriage returns so the text compares
// directly with record fields; for example "1A2B\n" becomes "1A2B".
std::string shell(const std::string& command)
{
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Expects exactly one match for `text`. It still returns the first match when there are several,
// and returns null when there are none, so callers must ASSERT on the result before using it.
CertificatePtr findOne(CpCertificateStorage& storage, const std::string& text)
{
    const auto found = storage.findCertificateByString(text);
    EXPECT_EQ(found->size(), 1u) << text;
    return found->empty() ? nullptr : found->front();
}

} // namespace

TEST(CpCertificateStorage, ListsThePersonalStoreBySerialNumber)
{
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    const auto list = storage.getCertificatesList();
    // The throwaway personal store holds at least the three certificates named here; other tests
    // may add more, so only a lower bound is checked.
    ASSERT_GE(list->size(), 3u); // user256, user512, self
    EXPECT_EQ(list->size(), storage.certCount());
    // The storage writes dates as day/month/year with seconds, always in UTC.
    const std::regex date(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d UTC)");
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Certificate& c = *(*list)[i];
        EXPECT_FALSE(c.subject.empty());
        EXPECT_FALSE(c.issuer.empty());
        EXPECT_TRUE(std::regex_match(c.notBefore, date)) << c.notBefore;
        EXPECT_TRUE(std::regex_match(c.notAfter, date)) << c.notAfter;
        // Records read from a store have no signing time; only a verified signer gets one.
        EXPECT_TRUE(c.signingTime.empty());
        if (i > 0) {
            // Serial number texts are compared as strings, so the list must be in strictly
            // ascending lexicographic order of those texts.
            EXPECT_LT((*list)[i - 1]->serialNumber, c.serialNumber);
        }
        // The record is the stored one.
        EXPECT_EQ(storage.getContext((*list)[i]) != nullptr, true);
    }
}

TEST(CpCertificateStorage, RecordHoldsTheCertificateFields)
{
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    const std::string pem = pkiDir() + "/user256.pem";
    // openssl prints "serial=HEX"; cut keeps the part after '=', and "0x" is added in front to
    // match the storage's serial number text.
    const std::string serial = "0x" + shell("openssl x509 -noout -serial -in " + pem + " | cut -d= -f2");
    const auto c = findOne(storage, serial);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->serialNumber, serial);
    EXPECT_EQ(c->subject.rfind("CN=Иванов", 0), 0u) << c->subject; // reversed order: CN first
    EXPECT_NE(c->issuer.find("Intermediate"), std::string::npos) << c->issuer;
    const std::string start = shell("openssl x509 -noout -startdate -in " + pem + " | cut -d= -f2");
    // `date -u` rewrites openssl's notBefore text in the storage's day/month/year form, so the
    // check does not depend on openssl's date layout.
    EXPECT_EQ(c->notBefore, shell("date -u -d '" + start + "' '+%d/%m/%Y %H:%M:%S UTC'"));
}

TEST(CpCertificateStorage, SearchBySerialNumberOrSubject)
{
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    const auto all = storage.getCertificatesList();
    // An empty search text matches every record.
    EXPECT_EQ(storage.findCertificateByString("")->size(), all->size());
    EXPECT_TRUE(storage.findCertificateByString("nowhere at all")->empty());
    EXPECT_TRUE(storage.findCertificateByString("иванов")->empty()); // case matters
    EXPECT_EQ(storage.findCertificateByString("Иванов")->size(), 1u);
    // "0x" is in every serial number text: a prefix finds them all, the whole
    // text exactly one.
    EXPECT_EQ(storage.findCertificateByString("0x")->size(), all->size());
    const auto first = all->front();
    const auto exact = storage.findCertificateByString(first->serialNumber);
    ASSERT_EQ(exact->size(), 1u);
    EXPECT_EQ(exact->front(), first);
}

TEST(CpCertificateStorage, UnknownRecordHasNoContext)
{
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    // A fresh record that never came from this storage, even with a plausible serial number, must
    // be refused with out_of_range rather than given a context.
    auto stranger = std::make_shared<Certificate>();
    stranger->serialNumber = "0xDEAD";
    EXPECT_THROW(storage.getContext(stranger), std::out_of_range);
}

TEST(CpCertificateStorage, AddsEncodedCertificates)
{
    const std::string dir = tempDir();
    // certmgr creates a new self-made certificate, and openssl converts it to DER because
    // addCertificate takes the encoded bytes.
    shell(certmgr() + " create --subject /C=RU/CN=Added --out-cert " + dir + "/added.pem --out-key " + dir +
        "/added.key");
    shell("openssl x509 -outform DER -in " + dir + "/added.pem -out " + dir + "/added.der");
    const Bytes der = readBytes(dir + "/added.der");

    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    const std::size_t before = storage.certCount();
    // Empty bytes are refused. The same second argument is passed to every call so that only the
    // data differs.
    EXPECT_FALSE(storage.addCertificate({}, 0xFFFFFFFFu));
    const auto added = storage.addCertificate(der, 0xFFFFFFFFu);
    ASSERT_TRUE(added);
    EXPECT_NE(added->subject.find("CN=Added"), std::string::npos);
    EXPECT_EQ(storage.certCount(), before); // a snapshot until read again
    // Only a new certificate is added.
    EXPECT_FALSE(storage.addCertificate(der, 0xFFFFFFFFu));
    // A second storage reads the store afresh. Exactly one "CN=Added" shows that the refused
    // duplicate was not stored a second time.
    CpCertificateStorage again(CpCertificateStorage::Storage::My);
    EXPECT_EQ(again.findCertificateByString("CN=Added")->size(), 1u);
}

TEST(MyCertGetFileTime, FormatsTheCalendarInUtc)
{
    FILETIME zero{};
    // An all-zero FILETIME is written as the constant text, not as the 1601 epoch.
    EXPECT_EQ(MyCertGetFileTime(&zero), kZeroSigningTime);
    // 5 March 2024 09:07:00 UTC in 100 ns steps since 1601.
    const unsigned long long ticks = (1709629620ULL + 11644473600ULL) * 10000000ULL;
    // FILETIME keeps the 64-bit tick count as a low and a high 32-bit half; the shift by 32 gives
    // the high half.
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_EQ(MyCertGetFileTime(&t), "05/03/2024 09:07:00 UTC");
    // A null pointer gives a fixed text instead of a crash.
    EXPECT_EQ(MyCertGetFileTime(nullptr), "Time not valid!");
}

TEST(CryptoProviderFactory, HandsOutCryptoProObjectsOnly)
{
    EXPECT_EQ(CryptoProviderFactory::getAvaibleCryptoproviderList(),
        (std::vector<CryptoProvider>{CryptoProvider::CryptoPro, CryptoProvider::Native}));
    EXPECT_TRUE(CryptoProviderFactory::getSigner(CryptoProvider::CryptoPro));
    EXPECT_TRUE(CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro));
    EXPECT_TRUE(CryptoProviderFactory::getExtracter(CryptoProvider::CryptoPro));
    const auto storage = CryptoProviderFactory::getStorage(CryptoProvider::CryptoPro);
    ASSERT_TRUE(storage);
    EXPECT_GE(storage->certCount(), 3u);
    // Casting 0 to CryptoProvider tests a value that may name no enumerator; like Native and
    // Unknown, it yields null from every getter.
    for (CryptoProvider p : {CryptoProvider::Native, CryptoProvider::Unknown, static_cast<CryptoProvider>(0)}) {
        EXPECT_FALSE(CryptoProviderFactory::getSigner(p));
        EXPECT_FALSE(CryptoProviderFactory::getVerifycator(p));
        EXPECT_FALSE(CryptoProviderFactory::getExtracter(p));
        EXPECT_FALSE(CryptoProviderFactory::getStorage(p));
    }
}
