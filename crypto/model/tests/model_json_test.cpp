// The JSON and log forms of the result records.
#include "quor/crypto/Certificate.h"
#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/ResultWithSigners.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Quor::Crypto;
using nlohmann::json;

namespace {

// Builds a certificate whose fields other than subject and signing time are fixed, so every
// expected text can share kCertA; the signing time defaults to empty.
CertificatePtr cert(std::string subject, std::string signingTime = "")
{
    auto c = std::make_shared<Certificate>();
    c->subject = std::move(subject);
    c->issuer = "CN=Root";
    c->notBefore = "01/01/2024 00:00:00 UTC";
    c->notAfter = "31/12/2025 23:59:59 UTC";
    c->serialNumber = "0x0A1B";
    c->signingTime = std::move(signingTime);
    return c;
}

// Wraps a certificate, which may be empty, in a signer record with the given verification flag.
SignInfoPtr signer(CertificatePtr c, bool verified)
{
    auto s = std::make_shared<SignInfo>();
    s->certificate = std::move(c);
    s->verified = verified;
    return s;
}

// Converts through the JSON type, so the free to_json overloads are found by argument-dependent
// lookup, and dumps compactly; objects come out with their keys in alphabetical order.
template <class T>
std::string dump(const T& value)
{
    json j = value;
    return j.dump();
}

// The six certificate keys of cert("CN=A", time), without the closing brace.
const std::string kCertA = R"({"Issuer":"Q049Um9vdA==","NotAfter":"31/12/2025 23:59:59 UTC",)"
                           R"("NotBefore":"01/01/2024 00:00:00 UTC","SerialNumber":"0x0A1B",)";

} // namespace

// Each row holds a test name, a callable producing the written text, and the exact text expected.
struct JsonCase {
    const char* name;
    std::function<std::string()> written;
    std::string expected;
};

class RecordJson : public ::testing::TestWithParam<JsonCase> { };

TEST_P(RecordJson, IsWrittenAsTheHostExpects) { EXPECT_EQ(GetParam().written(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Records, RecordJson,
    ::testing::Values(JsonCase{"SuccessDropsMessages",
                          [] {
                              // A success drops its messages: the ignored message must not appear
                              // under error.
                              return dump(RequestApiResult{true, {"ignored"}});
                          },
                          R"({"data":true,"error":null})"},
        JsonCase{"FailureWithoutMessage",
            [] {
                return dump(RequestApiResult{false, {}});
            },
            R"({"data":false,"error":[]})"},
        JsonCase{"FailureWithMessage",
            [] {
                return dump(RequestApiResult{false, {"tr{Certificate not found}"}});
            },
            R"({"data":false,"error":["tr{Certificate not found}"]})"},
        JsonCase{"CertificateSixKeysSorted", [] { return dump(*cert("CN=A", "05/03/2024 09:07:00 UTC")); },
            kCertA + R"("SigningTime":"05/03/2024 09:07:00 UTC","Subject":"Q049QQ=="})"},
        JsonCase{"ZeroSigningTimeIsEmpty", [] { return dump(*cert("CN=A", kZeroSigningTime)); },
            kCertA + R"("SigningTime":"","Subject":"Q049QQ=="})"},
        JsonCase{"NoSigningTimeIsEmpty", [] { return dump(*cert("CN=A")); },
            kCertA + R"("SigningTime":"","Subject":"Q049QQ=="})"},
        // Windows-1251 bytes reach the host unchanged through Base64.
        JsonCase{"SubjectBytesNotUtf8", [] { return json(*cert("\xC8\xE2\xE0\xED"))["Subject"].get<std::string>(); },
            "yOLg7Q=="},
        JsonCase{"CertificateListWithEmptyEntry",
            [] {
                // The second entry is an empty pointer, which the list writer turns into null
                // while the array keeps a length of two.
                auto list = std::make_shared<CertificateList>(CertificateList{cert("CN=A"), nullptr});
                json j = list; // through the JSON type, as callers write it
                return j.dump();
            },
            "[" + kCertA + R"("SigningTime":"","Subject":"Q049QQ=="},null])"},
        JsonCase{"SignInfoAddsVerifyed", [] { return dump(*signer(cert("CN=A"), true)); },
            kCertA + R"("SigningTime":"","Subject":"Q049QQ==","Verifyed":true})"},
        // A signer whose certificate could not be found (status 2) has no record.
        JsonCase{"SignInfoWithoutCertificateStaysNull",
            [] {
                // The certificate check returns before any key is written, so the
                // default-constructed JSON value stays null.
                return dump(SignInfo{nullptr, false});
            },
            "null"},
        JsonCase{"OneSignerTwoMessagesDropsMessages",
            [] {
                ResultWithSigners r;
                r.signInfoList = std::make_shared<SignInfoList>(SignInfoList{signer(cert("CN=A"), true)});
                r.errors = {"one", "two"};
                // A non-empty signer list wins: the two messages are dropped and error stays null.
                return dump(r);
            },
            R"({"data":[)" + kCertA + R"("SigningTime":"","Subject":"Q049QQ==","Verifyed":true}],"error":null})"},
        JsonCase{"NoSignerWritesMessages",
            [] {
                ResultWithSigners r;
                // An allocated but empty list counts as having no signer, so data is null and the
                // messages go to error.
                r.signInfoList = std::make_shared<SignInfoList>();
                r.errors = {"one", "two"};
                return dump(r);
            },
            R"({"data":null,"error":["one","two"]})"},
        JsonCase{"NoListWritesMessages",
            [] {
                // With no list allocated, data is null and the single empty message is still
                // written as a one-element array.
                ResultWithSigners r;
                r.errors = {""};
                return dump(r);
            },
            R"({"data":null,"error":[""]})"},
        JsonCase{"SignerWithoutCertificateIsNullInList",
            [] {
                ResultWithSigners r;
                // A signer without a certificate is an entry the record writer leaves alone, so it
                // appears as null inside data; error stays null because the list is not empty.
                r.signInfoList = std::make_shared<SignInfoList>(SignInfoList{signer(nullptr, false)});
                return dump(r);
            },
            R"({"data":[null],"error":null})"},
        JsonCase{"EmptyChainIsEmptyArray",
            [] {
                ResultWithSigners r;
                // Only an unset chain pointer omits the key, so an empty chain is written as an
                // empty array; with no signers, error holds the empty message list.
                r.chain = std::make_shared<SignInfoList>();
                return dump(r);
            },
            R"({"chain":[],"data":null,"error":[]})"},
        JsonCase{"ChainListsCarriedCertificates",
            [] {
                ResultWithSigners r;
                r.signInfoList = std::make_shared<SignInfoList>(SignInfoList{signer(cert("CN=A"), false)});
                r.chain = std::make_shared<SignInfoList>(SignInfoList{signer(cert("CN=A"), false)});
                // Only the chain key is dumped; its entries carry the same six keys and Verifyed
                // as signers do.
                return json(r)["chain"].dump();
            },
            "[" + kCertA + R"("SigningTime":"","Subject":"Q049QQ==","Verifyed":false}])"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SerialCase {
    std::vector<std::uint8_t> bytes;
    std::string text;
};

class SerialNumber : public ::testing::TestWithParam<SerialCase> { };

// Each row gives the bytes as the store keeps them, least significant first, and the text with the
// most significant byte first after 0x.
TEST_P(SerialNumber, ReadsMostSignificantByteFirst)
{
    const auto& c = GetParam();
    EXPECT_EQ(getSerialNumber(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.text);
}

// An empty byte vector yields only the 0x prefix, and a zero byte still gives two digits.
INSTANTIATE_TEST_SUITE_P(Bytes, SerialNumber,
    ::testing::Values(SerialCase{{0x0A, 0xFF}, "0xFF0A"}, SerialCase{{}, "0x"}, SerialCase{{0x00}, "0x00"},
        SerialCase{{0x2C, 0x1B, 0x0A}, "0x0A1B2C"}));

TEST(CertificateLog, ListsIssuerSubjectSerialAndValidity)
{
    std::ostringstream s;
    // The log form leaves out the signing time and writes issuer and subject as plain text, not
    // Base64.
    s << *cert("CN=A");
    EXPECT_EQ(s.str(),
        "Issuer: CN=Root <> Subject: CN=A <> SerialNumber: 0x0A1B <> NotBefore: 01/01/2024 00:00:00 "
        "UTC <> NotAfter: 31/12/2025 23:59:59 UTC");
}

struct ProviderCase {
    json name;
    CryptoProvider value;
};

class ProviderNames : public ::testing::TestWithParam<ProviderCase> { };

// Reading compares the JSON value with each listed value in order, so only exact strings match; a
// number matches nothing and falls to the first entry, Unknown, which null matches directly.
TEST_P(ProviderNames, ReadByExactName) { EXPECT_EQ(GetParam().name.get<CryptoProvider>(), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Names, ProviderNames,
    ::testing::Values(ProviderCase{"CryptoPRO", CryptoProvider::CryptoPro},
        ProviderCase{"CryptoPro", CryptoProvider::CryptoPro}, ProviderCase{"Native", CryptoProvider::Native},
        ProviderCase{"cryptopro", CryptoProvider::Unknown}, ProviderCase{1, CryptoProvider::Unknown},
        ProviderCase{nullptr, CryptoProvider::Unknown}));

TEST(ProviderNames, AreWrittenWithTheFirstName)
{
    EXPECT_EQ(json(CryptoProvider::CryptoPro).dump(), R"("CryptoPRO")");
    EXPECT_EQ(json(CryptoProvider::Native).dump(), R"("Native")");
    // Zero matches no listed value, so writing it falls to the first entry's JSON, which is null.
    EXPECT_EQ(json(static_cast<CryptoProvider>(0)).dump(), "null");
}
