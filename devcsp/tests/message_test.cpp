// Decoding messages: parameters with the two-call protocol, signing time,
// CAdES types, certificate store over a message, co-signing.
#include "provider.h"

#include <cstring>

using namespace devcsp::test;

namespace {
// Short attached content shared by the tests here.
const Bytes kData = {'c', 'o', 'n', 't', 'e', 'n', 't'};

// Opens a decoder with the given flags and feeds the whole message as one final update. Failures
// are only reported, so the handle may be null.
HCRYPTMSG decode(const Bytes& m, DWORD flags = 0)
{
    const Api& a = api();
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, flags, 0, 0, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(a.CryptMsgUpdate(h, m.data(), static_cast<DWORD>(m.size()), TRUE));
    return h;
}

// Two-call fetch: the size first, then the data. An empty result means the first call failed or
// the parameter is empty, and the output is cut to the length the second call reports.
Bytes param(HCRYPTMSG h, DWORD type, DWORD index = 0)
{
    const Api& a = api();
    DWORD len = 0;
    if (!a.CryptMsgGetParam(h, type, index, nullptr, &len))
        return {};
    Bytes out(len);
    EXPECT_TRUE(a.CryptMsgGetParam(h, type, index, out.data(), &len));
    out.resize(len);
    return out;
}

// Asks about signer 0 only; a failing call is reported and reads as false.
bool isType(HCRYPTMSG h, DWORD type)
{
    BOOL r = FALSE;
    EXPECT_TRUE(api().CadesMsgIsType(h, 0, type, &r));
    return r != FALSE;
}
} // namespace

TEST(Message, ContentSignedAttributesAndEncodedMessage)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Иванов");
    SignResult s = sign(c, kHash256, false, kData);
    ASSERT_TRUE(s.ok);
    HCRYPTMSG h = decode(s.message);
    EXPECT_EQ(param(h, CMSG_CONTENT_PARAM), kData);
    // The encoded message parameter gives back exactly the bytes that were decoded.
    EXPECT_EQ(param(h, CMSG_ENCODED_MESSAGE), s.message);

    DWORD len = 0;
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &len));
    // A half-size buffer must fail with ERROR_MORE_DATA and report the full size.
    Bytes small(len / 2);
    DWORD shortLen = static_cast<DWORD>(small.size());
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, small.data(), &shortLen));
    EXPECT_EQ(a.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(shortLen, len);
    // uint64_t storage keeps the attribute block, which holds pointers, suitably aligned.
    std::vector<uint64_t> buf((len + 7) / 8);
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, buf.data(), &len));
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buf.data());
    std::vector<std::string> oids;
    FILETIME when{};
    for (DWORD i = 0; i < attrs->cAttr; ++i) {
        oids.push_back(attrs->rgAttr[i].pszObjId);
        if (oids.back() == szOID_RSA_signingTime) {
            DWORD n = sizeof when;
            // The signing-time value is decoded into a FILETIME for the year check below.
            ASSERT_TRUE(a.CryptDecodeObject(kEnc, szOID_RSA_signingTime, attrs->rgAttr[i].rgValue[0].pbData,
                attrs->rgAttr[i].rgValue[0].cbData, 0, &when, &n));
        }
    }
    // Each of these attribute OIDs must appear among the signed attributes.
    for (const char* want :
        {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.16.2.47"})
        EXPECT_NE(std::find(oids.begin(), oids.end(), want), oids.end()) << want;
    SYSTEMTIME st{};
    ASSERT_TRUE(a.FileTimeToSystemTime(&when, &st));
    // Only a lower bound on the year, since the signing time is the moment of signing.
    EXPECT_GE(st.wYear, 2024);
    // Signer index 5 does not exist in a one-signer message.
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 5, nullptr, &len));
    EXPECT_TRUE(a.CryptMsgClose(h));
    a.CertFreeCertificateContext(c);
}

TEST(Message, UnchangedMessageIsGivenBackAsItCame)
{
    // BER with indefinite lengths, as openssl cms -stream writes it, followed by placeholder zeros.
    std::string dir = tempDir(), pki = pkiDir(), out;
    writeFile(dir + "/data", kData);
    ASSERT_EQ(
        run("openssl cms -sign -engine gost -binary -nodetach -stream -md md_gost12_256 -in " + dir + "/data -signer " +
                pki + "/user256.pem -inkey " + pki + "/user256.key -outform DER -out " + dir + "/ber",
            &out),
        0)
        << out;
    Bytes ber = readFile(dir + "/ber");
    // A second byte of 0x80 marks the outer length as indefinite.
    ASSERT_EQ(ber[1], 0x80); // indefinite length
    Bytes padded = ber;
    // Trailing zero bytes after the message must not end up in the encoded message given back.
    padded.resize(ber.size() + 100, 0);
    HCRYPTMSG h = decode(padded);
    // The original BER comes back: not a re-encoding, and without the padding.
    EXPECT_EQ(param(h, CMSG_ENCODED_MESSAGE), ber);
    EXPECT_EQ(param(h, CMSG_CONTENT_PARAM), kData);
    api().CryptMsgClose(h);
    Verdict v = verifyAttached(ber, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.content, kData);
}

TEST(Message, DetachedSignatureHasNoContent)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Иванов");
    SignResult s = sign(c, kHash256, true, kData);
    HCRYPTMSG h = decode(s.message, CMSG_DETACHED_FLAG);
    DWORD len = 0;
    // A detached message has no content to give, so the call fails with some error.
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len));
    EXPECT_NE(a.GetLastError(), 0u);
    EXPECT_TRUE(isType(h, CADES_BES));
    a.CryptMsgClose(h);
    a.CertFreeCertificateContext(c);
}

TEST(Message, CadesTypes)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    SignResult s = sign(c, kHash256, false, kData);
    HCRYPTMSG h = decode(s.message);
    // All these type checks are on signer 0; of these types, only CADES_BES holds for a message
    // the provider signed.
    EXPECT_FALSE(isType(h, CADES_X_LONG_TYPE_1));
    EXPECT_TRUE(isType(h, CADES_BES));
    EXPECT_FALSE(isType(h, CADES_T));
    EXPECT_FALSE(isType(h, PKCS7_TYPE));
    BOOL r = TRUE;
    // Signer index 3 does not exist, so the call fails.
    EXPECT_FALSE(api().CadesMsgIsType(h, 3, CADES_BES, &r));
    api().CryptMsgClose(h);
    // A plain CMS signature (no signing-certificate attribute) is PKCS #7.
    std::string dir = tempDir(), pki = pkiDir();
    writeFile(dir + "/data", kData);
    ASSERT_EQ(run("openssl cms -sign -engine gost -binary -nodetach -md md_gost12_256 -in " + dir + "/data -signer " +
                  pki + "/user256.pem -inkey " + pki + "/user256.key -outform DER -out " + dir + "/p7"),
        0);
    HCRYPTMSG p = decode(readFile(dir + "/p7"));
    EXPECT_FALSE(isType(p, CADES_BES));
    EXPECT_TRUE(isType(p, PKCS7_TYPE));
    api().CryptMsgClose(p);
    api().CertFreeCertificateContext(c);
}

TEST(Message, SignerWithoutSignedAttributes)
{
    const Api& a = api();
    std::string dir = tempDir(), pki = pkiDir(), out;
    writeFile(dir + "/data", kData);
    ASSERT_EQ(run("openssl cms -sign -engine gost -binary -nodetach -noattr -md md_gost12_256 -in " + dir +
                      "/data -signer " + pki + "/user256.pem -inkey " + pki + "/user256.key -certfile " + pki +
                      "/ca.pem -outform DER -out " + dir + "/noattr",
                  &out),
        0)
        << out;
    Bytes m = readFile(dir + "/noattr");
    HCRYPTMSG h = decode(m);
    DWORD len = 0;
    // Asking for the signed attributes of a signer that has none is an error, not an empty list.
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &len));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_ATTRIBUTES_MISSING);
    EXPECT_TRUE(isType(h, PKCS7_TYPE));
    a.CryptMsgClose(h);
    CRYPT_VERIFY_MESSAGE_PARA p{};
    p.cbSize = sizeof p;
    p.dwMsgAndCertEncodingType = kEnc;
    PCCERT_CONTEXT signer = nullptr;
    // Verifies the attached message and hands back the signer's certificate, which is freed below;
    // no output buffer is given for the content.
    ASSERT_TRUE(a.CryptVerifyMessageSignature(&p, 0, m.data(), static_cast<DWORD>(m.size()), nullptr, &len, &signer));
    EXPECT_NE(subjectOf(signer).find("Иванов"), std::string::npos);
    a.CertFreeCertificateContext(signer);
    Verdict v = verifyAttached(m, 0);
    EXPECT_EQ(v.status, 0u);
    // No signed attributes means no signing time in the verdict.
    EXPECT_FALSE(v.hasSigningTime);
    m[m.size() - 2] ^= 0x04; // the signature value
    EXPECT_EQ(verifyAttached(m, 0).status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
}

TEST(Message, StoreOverMessageCertificates)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Петров");
    SignResult s = sign(c, kHash512, true, kData);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(s.message.size()), s.message.data()};
    // A read-only certificate store built from the certificates inside the message.
    HCERTSTORE st = a.CertOpenStore(CERT_STORE_PROV_PKCS7, kEnc, 0, CERT_STORE_READONLY_FLAG, &blob);
    ASSERT_NE(st, nullptr);
    std::vector<std::string> subjects;
    for (PCCERT_CONTEXT x = nullptr; (x = a.CertEnumCertificatesInStore(st, x)) != nullptr;)
        subjects.push_back(subjectOf(x));
    // The signer and its intermediate CA, not the root.
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), subjectOf(c)), subjects.end());
    EXPECT_NE(
        std::find(subjects.begin(), subjects.end(), "CN=Quor Test Intermediate CA, O=Quor Test, C=RU"), subjects.end());
    Bytes der(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    // Adding to the read-only store must fail.
    EXPECT_FALSE(a.CertAddEncodedCertificateToStore(
        st, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_TRUE(a.CertCloseStore(st, CERT_CLOSE_STORE_CHECK_FLAG));
    a.CertFreeCertificateContext(c);
}

TEST(Message, SigningTimeDecodeProtocol)
{
    const Api& a = api();
    // A DER UTCTime: tag 0x17 followed by 13 bytes of text.
    const BYTE utc[] = {0x17, 0x0D, '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'};
    DWORD n = 0;
    // With no output buffer the call only reports the size, which is that of a FILETIME.
    ASSERT_TRUE(a.CryptDecodeObject(kEnc, szOID_RSA_signingTime, utc, sizeof utc, 0, nullptr, &n));
    EXPECT_EQ(n, sizeof(FILETIME));
    FILETIME ft{};
    ASSERT_TRUE(a.CryptDecodeObject(kEnc, szOID_RSA_signingTime, utc, sizeof utc, 0, &ft, &n));
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(v, 133485408000000000ULL);
    // Tag 0x04 is an OCTET STRING, not a time, so decoding fails.
    const BYTE bad[] = {0x04, 0x01, 0x00};
    EXPECT_FALSE(a.CryptDecodeObject(kEnc, szOID_RSA_signingTime, bad, sizeof bad, 0, &ft, &n));
    // A structure OID the decoder does not know is refused, even with valid time bytes.
    EXPECT_FALSE(a.CryptDecodeObject(kEnc, "1.2.3", utc, sizeof utc, 0, &ft, &n));
}

namespace {
// Adds a co-signer to an attached message; returns the new encoded message.
Bytes cosign(const Bytes& msg, PCCERT_CONTEXT c, const char* hash, bool cades)
{
    const Api& a = api();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    // The key is released at the end only when mustFree says so.
    EXPECT_TRUE(a.CryptAcquireCertificatePrivateKey(c, 0, nullptr, &key, &keySpec, &mustFree));
    HCRYPTMSG h = decode(msg);
    CMSG_SIGNER_ENCODE_INFO si{};
    si.cbSize = sizeof si;
    si.pCertInfo = c->pCertInfo;
    si.hCryptProv = key;
    si.dwKeySpec = keySpec;
    si.HashAlgorithm.pszObjId = const_cast<char*>(hash);
    // The CAdES path passes the signer and its CAdES-BES parameters together. The plain path adds
    // the signer and then its certificate as a separate control.
    if (cades) {
        CADES_SIGN_PARA cp{};
        cp.dwSize = sizeof cp;
        cp.dwCadesType = CADES_BES;
        CADES_COSIGN_PARA co{};
        co.dwSize = sizeof co;
        co.pSigner = &si;
        co.pCadesSignPara = &cp;
        EXPECT_TRUE(a.CadesMsgAddEnhancedSignature(h, &co)) << std::hex << a.GetLastError();
    } else {
        EXPECT_TRUE(a.CryptMsgControl(h, 0, CMSG_CTRL_ADD_SIGNER, &si)) << std::hex << a.GetLastError();
        CRYPT_DATA_BLOB cert{c->cbCertEncoded, c->pbCertEncoded};
        EXPECT_TRUE(a.CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, &cert));
    }
    // The whole message, re-encoded with the new signer; empty when the parameter cannot be read.
    Bytes out = param(h, CMSG_ENCODED_MESSAGE);
    a.CryptMsgClose(h);
    if (mustFree)
        a.CryptReleaseContext(key, 0);
    return out;
}
} // namespace

class CoSign : public ::testing::TestWithParam<bool> { };

TEST_P(CoSign, SecondSignerVerifiesWithTheFirst)
{
    // false adds the co-signer with CryptMsgControl, true with CadesMsgAddEnhancedSignature.
    bool cades = GetParam();
    PCCERT_CONTEXT first = findMyCert("Иванов"), second = findMyCert("Петров");
    SignResult s = sign(first, kHash256, false, kData);
    ASSERT_TRUE(s.ok);
    // The co-signer uses the other key with kHash512.
    Bytes both = cosign(s.message, second, kHash512, cades);
    ASSERT_FALSE(both.empty());
    Verdict v0 = verifyAttached(both, 0), v1 = verifyAttached(both, 1);
    EXPECT_EQ(v0.status, 0u);
    EXPECT_EQ(v0.subject, subjectOf(first));
    EXPECT_EQ(v1.status, 0u);
    EXPECT_EQ(v1.subject, subjectOf(second));
    EXPECT_EQ(v1.content, kData);
    // There are only two signers, so index 2 fails.
    EXPECT_FALSE(verifyAttached(both, 2).ok);
    // A broken second signature: the first signer still verifies, the second is reported bad.
    Bytes broken = both;
    broken[broken.size() - 3] ^= 0x10; // inside the last signer's signature value
    EXPECT_EQ(verifyAttached(broken, 0).status, 0u);
    Verdict bad = verifyAttached(broken, 1);
    // ok stays true because the verification ran; the verdict itself is in status.
    EXPECT_TRUE(bad.ok);
    EXPECT_EQ(bad.status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
    EXPECT_EQ(bad.subject, subjectOf(second));
    // Independent check: openssl accepts both signers.
    std::string dir = tempDir(), pki = pkiDir(), out;
    writeFile(dir + "/both.p7s", both);
    // ca.pem is passed as an extra certificate file for the chain to the test root.
    EXPECT_EQ(run("openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/both.p7s -CAfile " + pki +
                      "/root.pem -certfile " + pki + "/ca.pem -out " + dir + "/out",
                  &out),
        0)
        << out;
    EXPECT_EQ(readFile(dir + "/out"), kData);
    HCRYPTMSG h = decode(both);
    // isType asks about signer 0, which sign() made in both cases.
    EXPECT_EQ(isType(h, CADES_BES), true);
    DWORD n = 0, len = sizeof n;
    EXPECT_TRUE(api().CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, &n, &len));
    EXPECT_EQ(n, 2u);
    api().CryptMsgClose(h);
    api().CertFreeCertificateContext(first);
    api().CertFreeCertificateContext(second);
}

INSTANTIATE_TEST_SUITE_P(Ways, CoSign, ::testing::Values(false, true),
    [](const auto& i) { return i.param ? "CadesMsgAddEnhancedSignature" : "CryptMsgControl"; });

TEST(Message, CoSignWithWrongHashLeavesMessageUnchanged)
{
    const Api& a = api();
    PCCERT_CONTEXT first = findMyCert("Иванов");
    SignResult s = sign(first, kHash256, false, kData);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    ASSERT_TRUE(a.CryptAcquireCertificatePrivateKey(first, 0, nullptr, &key, &keySpec, &mustFree));
    HCRYPTMSG h = decode(s.message);
    CMSG_SIGNER_ENCODE_INFO si{};
    si.cbSize = sizeof si;
    si.pCertInfo = first->pCertInfo;
    si.hCryptProv = key;
    // A hash that does not go with this key; dwKeySpec is left at zero.
    si.HashAlgorithm.pszObjId = const_cast<char*>(kHash512);
    EXPECT_FALSE(a.CryptMsgControl(h, 0, CMSG_CTRL_ADD_SIGNER, &si));
    EXPECT_EQ(a.GetLastError(), NTE_BAD_ALGID);
    // The failed control must leave the encoded message byte for byte as it was.
    EXPECT_EQ(param(h, CMSG_ENCODED_MESSAGE), s.message);
    a.CryptMsgClose(h);
    a.CryptReleaseContext(key, 0);
    a.CertFreeCertificateContext(first);
}
