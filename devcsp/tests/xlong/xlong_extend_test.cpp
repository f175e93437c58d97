// Extending CAdES-BES signatures to CAdES-X Long Type 1 against the loopback responders,
// checked with the openssl tool.
#include "xlong_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace xlongtest;
using devcsp::xlong::Error;

namespace {

const Bytes kData = {'d', 'o', 'c', 'u', 'm', 'e', 'n', 't', '\n'};

class XLongExtend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test here needs the loopback responders, so SetUp fails each test at once when the
        // fixture's directory is not known.
        if (pkiDir().empty())
            GTEST_FAIL() << "DEVCSP_PKI_DIR does not point at a running devcsp_pki fixture";
    }
};

struct ChainCase {
    const char* signer;
    const char* tsDigest;
    bool detached;
    // Chains that go one level deeper below the root, as with ee-sub, expect more responses.
    int ocspResponses; // one per certificate below the root
};

// Mixing in WithParamInterface keeps XLongExtend's SetUp for the parameterised tests.
class XLongExtendChains : public XLongExtend, public ::testing::WithParamInterface<ChainCase> { };

TEST_P(XLongExtendChains, ExtendedSignatureIsCompleteAndAcceptedByOpenssl)
{
    const ChainCase& c = GetParam();
    CmsPtr cms = signBes(c.signer, kData, c.detached);
    ASSERT_TRUE(cms);
    CertsPtr chain = loadCerts(std::string(c.signer) + "-chain.pem");
    // The signer, its chain from the PEM file, the TSA address and the requested digest go in; r
    // carries an error code, a text and a chain index.
    const auto r = devcsp::xlong::extendToXLongType1(
        firstSigner(cms.get()), chain.get(), pkiValue("DEVCSP_TSA_URL"), digest(c.tsDigest));
    ASSERT_EQ(r.error, Error::None) << r.text;

    // Everything below works on the encoded signature, as a reader of the file would.
    const Bytes der = toDer(cms.get());
    // Reparsing the DER makes every check below see what was actually encoded, not the in-memory
    // structure.
    CmsPtr parsed = fromDer(der);
    ASSERT_TRUE(parsed);
    CMS_SignerInfo* si = firstSigner(parsed.get());
    EXPECT_TRUE(devcsp::xlong::hasSignatureTimeStamp(si));
    EXPECT_TRUE(devcsp::xlong::hasXLongType1Attributes(si));

    const std::string sig = scratchPath(std::string(c.signer) + ".p7s");
    const std::string data = scratchPath("data.bin");
    writeFile(sig, der);
    writeFile(data, kData);
    std::string out;
    ASSERT_EQ(run("openssl cms -cmsout -print -inform DER -in " + sig, &out), 0) << out;
    // Each attribute name must appear in openssl's printout of the extended message.
    for (const char* name :
        {"id-smime-aa-timeStampToken", "id-smime-aa-ets-CertificateRefs", "id-smime-aa-ets-RevocationRefs",
            "id-smime-aa-ets-certValues", "id-smime-aa-ets-revocationValues", "id-smime-aa-ets-escTimeStamp"})
        EXPECT_NE(out.find(name), std::string::npos) << name << " missing in:\n" << out;

    // The signature itself still verifies with openssl.
    const std::string ca = pkiDir() + "/ca.pem";
    // -purpose any skips key-usage checks. A detached signature also needs -content pointing at
    // the data file.
    const std::string verify = "openssl cms -verify -binary -inform DER -in " + sig + " -CAfile " + ca +
        " -purpose any -out /dev/null" + (c.detached ? " -content " + data : "");
    EXPECT_EQ(run(verify, &out), 0) << out;

    // Both time stamps verify with openssl ts over the data they must cover.
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    const std::string sigValue = scratchPath("signature-value.bin");
    // The signature time stamp covers the signature value bytes, so they are written out for
    // openssl ts -verify -data to hash.
    writeFile(sigValue, Bytes(value->data, value->data + value->length));
    const std::string tsToken = scratchPath("ts-token.der");
    writeFile(tsToken, attributeValue(si, NID_id_smime_aa_timeStampToken));
    EXPECT_EQ(run("openssl ts -verify -token_in -in " + tsToken + " -data " + sigValue + " -CAfile " + ca, &out), 0)
        << out;
    const std::string escToken = scratchPath("esc-token.der");
    const std::string escBytes = scratchPath("esc-data.bin");
    writeFile(escToken, attributeValue(si, NID_id_smime_aa_ets_escTimeStamp));
    // escData builds the bytes the ESC time stamp must cover, and openssl verifies the second
    // token against them.
    writeFile(escBytes, escData(si));
    EXPECT_EQ(run("openssl ts -verify -token_in -in " + escToken + " -data " + escBytes + " -CAfile " + ca, &out), 0)
        << out;
    // The time stamps use the hash asked for.
    ASSERT_EQ(run("openssl ts -reply -token_in -token_out -in " + tsToken + " -text", &out), 0) << out;
    // The token's text must name the GOST 2012 hash whose size matches tsDigest.
    EXPECT_NE(
        out.find(std::string("GOST R 34.11-2012 with ") + (std::string(c.tsDigest) == "md_gost12_512" ? "512" : "256")),
        std::string::npos)
        << out;

    // The values hold the chain's certificates and the root's OCSP responder certificate, and one
    // OCSP response per certificate below the root (counted in openssl's own parse).
    auto countLines = [](const std::string& text, const std::string& a, const std::string& b) {
        size_t n = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
                ++n;
        return n;
    };
    writeFile(scratchPath("cert-values.der"), attributeValue(si, NID_id_smime_aa_ets_certValues));
    ASSERT_EQ(run("openssl asn1parse -inform DER -in " + scratchPath("cert-values.der"), &out), 0) << out;
    // In openssl's parse each certificate is a SEQUENCE at depth 1, so the count must be the chain
    // size plus one.
    EXPECT_EQ(countLines(out, "d=1 ", "cons: SEQUENCE"), static_cast<size_t>(sk_X509_num(chain.get()) + 1)) << out;
    writeFile(scratchPath("rev-values.der"), attributeValue(si, NID_id_smime_aa_ets_revocationValues));
    ASSERT_EQ(run("openssl asn1parse -inform DER -in " + scratchPath("rev-values.der"), &out), 0) << out;
    // Each OCSP response appears as a SEQUENCE at depth 3, so the count must equal the case's
    // ocspResponses.
    EXPECT_EQ(countLines(out, "d=3 ", "cons: SEQUENCE"), static_cast<size_t>(c.ocspResponses)) << out;

    // Finally the library's own verifier must accept the signer against ca.pem.
    EXPECT_EQ(devcsp::xlong::verifyXLongType1(si, loadCerts("ca.pem").get()).error, Error::None);
}

INSTANTIATE_TEST_SUITE_P(Chains, XLongExtendChains,
    ::testing::Values(ChainCase{"ee", "md_gost12_256", true, 1}, ChainCase{"ee", "md_gost12_256", false, 1},
        ChainCase{"ee512", "md_gost12_512", true, 1}, ChainCase{"ee-sub", "md_gost12_256", false, 2}),
    [](const ::testing::TestParamInfo<ChainCase>& info) {
        // Names come out as, for example, ee_detached and ee_sub_attached; '-' is replaced because
        // gtest parameter names allow only letters, digits and underscores.
        std::string name = std::string(info.param.signer) + (info.param.detached ? "_detached" : "_attached");
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

struct FailureCase {
    const char* name;
    const char* signer;
    const char* tspKey; // key in pki.env, or a literal address when it has no DEVCSP_ prefix
    Error error;
    const char* textPart;
    // -1 when the failure concerns no certificate, and 0 for the signer's own certificate in these
    // cases.
    int chainIndex;
    const char* chainFile = nullptr; // default: the signer's own chain
    // When set, the last certificate of the loaded chain is popped off before extending.
    bool dropRoot = false;
};

class XLongExtendFailures : public XLongExtend, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(XLongExtendFailures, FailsWithReasonAndLeavesSignerUntouched)
{
    const FailureCase& c = GetParam();
    CmsPtr cms = signBes(c.signer, kData, true);
    ASSERT_TRUE(cms);
    const std::string key = c.tspKey;
    // rfind(prefix, 0) == 0 is a prefix test: DEVCSP_ keys are looked up in the fixture, while
    // other values, including "" and the ftp address, are used literally.
    const std::string url = key.rfind("DEVCSP_", 0) == 0 ? pkiValue(key) : key;
    CertsPtr chain = loadCerts(c.chainFile ? c.chainFile : std::string(c.signer) + "-chain.pem");
    if (c.dropRoot)
        X509_free(sk_X509_pop(chain.get()));
    // A DER snapshot taken before extending; comparing it afterwards proves that a failed
    // extension leaves the signer unchanged.
    const Bytes before = toDer(cms.get());

    const auto r = devcsp::xlong::extendToXLongType1(firstSigner(cms.get()), chain.get(), url, digest("md_gost12_256"));
    EXPECT_EQ(r.error, c.error) << r.text;
    EXPECT_NE(r.text.find(c.textPart), std::string::npos) << r.text;
    EXPECT_EQ(r.chainIndex, c.chainIndex) << r.text;
    EXPECT_FALSE(devcsp::xlong::hasSignatureTimeStamp(firstSigner(cms.get())));
    EXPECT_EQ(toDer(cms.get()), before);
}

// For example, ChainOfAnotherSigner pairs the ee signer with ee-sub-chain.pem and expects
// Error::Internal with chain index -1.
INSTANTIATE_TEST_SUITE_P(Cases, XLongExtendFailures,
    ::testing::Values(FailureCase{"TsaDown", "ee", "DEVCSP_DEAD_URL", Error::TspUnreachable,
                          "did not answer: connection refused", -1},
        FailureCase{"TsaGarbage", "ee", "DEVCSP_TSA_GARBAGE_URL", Error::TspBadResponse, "unusable reply", -1},
        FailureCase{"TsaHttpError", "ee", "DEVCSP_TSA_HTTP_ERROR_URL", Error::TspBadResponse, "unusable reply", -1},
        FailureCase{"TsaRefuses", "ee", "DEVCSP_TSA_REJECT_URL", Error::TspBadResponse, "refused the request", -1},
        FailureCase{"TsaNotHttp", "ee", "ftp://127.0.0.1/tsa", Error::TspUnreachable, "only http://", -1},
        FailureCase{"TsaNoAddress", "ee", "", Error::TspUnreachable, "no time-stamp service address", -1},
        FailureCase{"Revoked", "ee-revoked", "DEVCSP_TSA_URL", Error::CertRevoked, "is revoked since", 0},
        FailureCase{"NoAia", "ee-noaia", "DEVCSP_TSA_URL", Error::NoOcspUrl, "names no OCSP responder address", 0},
        FailureCase{"OcspDown", "ee-deadocsp", "DEVCSP_TSA_URL", Error::OcspUnreachable, "did not answer", 0},
        FailureCase{"ChainOfAnotherSigner", "ee", "DEVCSP_TSA_URL", Error::Internal, "does not start with the signer",
            -1, "ee-sub-chain.pem"},
        FailureCase{"ChainWithoutRoot", "ee-sub", "DEVCSP_TSA_URL", Error::Internal, "not a self-signed root", -1,
            nullptr, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(XLongExtend, RefusesToExtendTwice)
{
    CmsPtr cms = signBes("ee", kData, true);
    ASSERT_TRUE(cms);
    CertsPtr chain = loadCerts("ee-chain.pem");
    const std::string url = pkiValue("DEVCSP_TSA_URL");
    ASSERT_EQ(
        devcsp::xlong::extendToXLongType1(firstSigner(cms.get()), chain.get(), url, digest("md_gost12_256")).error,
        Error::None);
    // The signer already holds the X Long attributes from the first call, so a second extension
    // must fail with Error::Internal and a text saying it already carries them.
    const auto again =
        devcsp::xlong::extendToXLongType1(firstSigner(cms.get()), chain.get(), url, digest("md_gost12_256"));
    EXPECT_EQ(again.error, Error::Internal);
    EXPECT_NE(again.text.find("already carries"), std::string::npos) << again.text;
}

} // namespace
