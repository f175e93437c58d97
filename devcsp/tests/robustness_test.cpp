// Malformed input: truncated, garbage, padded and huge messages give errors, never crashes.
#include "provider.h"

using namespace devcsp::test;

namespace {
// Signs 64 bytes once with the "Иванов" certificate and caches the message in a function-local
// static. Every test in this file then works on its own copy of the same valid signed message
// without signing again.
Bytes validMessage()
{
    static Bytes m = [] {
        PCCERT_CONTEXT c = findMyCert("Иванов");
        Bytes data(64, 'q');
        SignResult s = sign(c, kHash256, false, data);
        // The certificate context is released inside the lambda, so only the message bytes outlive
        // it.
        api().CertFreeCertificateContext(c);
        return s.message;
    }();
    return m;
}

// Every entry point that takes message bytes; true when it accepted them.
void feedEverywhere(const Bytes& m, bool expectFailure)
{
    const Api& a = api();
    // Clearing the last error first means the nonzero check below proves that CryptMsgUpdate
    // itself set a code.
    a.SetLastError(0);
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    BOOL upd = a.CryptMsgUpdate(h, m.data(), static_cast<DWORD>(m.size()), TRUE);
    if (expectFailure) {
        EXPECT_FALSE(upd);
        EXPECT_NE(a.GetLastError(), 0u);
    }
    DWORD len = 0;
    // When the update was refused, the decode handle must hold no content, so even a length-only
    // query for the content has to fail.
    if (!upd) {
        EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len));
    }
    a.CryptMsgClose(h);
    // The same bytes also go through the CAdES verifier and the PKCS#7 store provider, so each
    // parser is checked on its own.
    Verdict v = verifyAttached(m, 0);
    if (expectFailure) {
        EXPECT_FALSE(v.ok);
        EXPECT_NE(v.error, 0u);
    }
    // The blob points at the caller's bytes rather than a copy; the const_cast only fits the
    // non-const CRYPT_DATA_BLOB field.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(m.size()), const_cast<BYTE*>(m.data())};
    HCERTSTORE st = a.CertOpenStore(CERT_STORE_PROV_PKCS7, kEnc, 0, CERT_STORE_READONLY_FLAG, &blob);
    if (expectFailure) {
        EXPECT_EQ(st, nullptr);
    }
    // Called even when the open was expected to fail, so CertCloseStore also receives a null store
    // here.
    a.CertCloseStore(st, 0);
}
} // namespace

TEST(Robustness, TruncatedMessagesAreRefused)
{
    Bytes m = validMessage();
    // Tries prefixes of 1, 2 and 10 bytes, half the message and all but the last byte.
    // SCOPED_TRACE tags any failing expectation with the length n that caused it.
    for (size_t n : {size_t(1), size_t(2), size_t(10), m.size() / 2, m.size() - 1}) {
        SCOPED_TRACE(n);
        // The cast to long fits the length to iterator arithmetic on m.begin().
        feedEverywhere(Bytes(m.begin(), m.begin() + static_cast<long>(n)), true);
    }
}

TEST(Robustness, GarbageIsRefused)
{
    Bytes garbage(4096);
    // A fixed seed makes the 4096 garbage bytes identical on every run, so a failure reproduces.
    uint32_t x = 12345;
    for (auto& b : garbage)
        b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    feedEverywhere(garbage, true);
    Bytes zeros(100, 0);
    feedEverywhere(zeros, true);
    // A complete valid message followed by one extra non-zero byte must be refused as a whole.
    // Verify.TrailingZeroBytesAreAccepted shows that zero padding is treated differently.
    Bytes trailingJunk = validMessage();
    trailingJunk.push_back(0x55);
    feedEverywhere(trailingJunk, true);
}

TEST(Robustness, HugeDeclaredLengthsAreRefused)
{
    // A header claiming far more bytes than given, and an absurd length-of-length.
    feedEverywhere({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06, 0x09}, true);
    feedEverywhere({0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, true);
    feedEverywhere({0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48}, true);
}

TEST(Robustness, ManyBytesOfContentAreFine)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    // 8u << 20 is 8 388 608 bytes of 0xA5, signed as an attached message.
    Bytes big(8u << 20, 0xA5);
    SignResult s = sign(c, kHash256, false, big);
    ASSERT_TRUE(s.ok);
    Verdict v = verifyAttached(s.message, 0);
    EXPECT_EQ(v.status, 0u);
    // Comparing sizes shows that the verifier returned the whole 8 MiB content and not a truncated
    // part.
    EXPECT_EQ(v.content.size(), big.size());
    api().CertFreeCertificateContext(c);
}

TEST(Robustness, NullAndStaleHandles)
{
    const Api& a = api();
    EXPECT_FALSE(a.CryptMsgUpdate(nullptr, nullptr, 0, TRUE));
    // 0x1000 was never returned by an open call, so the handle must be rejected without being
    // used. Here the parameter type is 2 and there are no output pointers.
    EXPECT_FALSE(a.CryptMsgGetParam(reinterpret_cast<HCRYPTMSG>(0x1000), 2, 0, nullptr, nullptr));
    EXPECT_EQ(a.CertEnumCertificatesInStore(nullptr, nullptr), nullptr);
    EXPECT_FALSE(a.CadesFreeBlob(nullptr));
    EXPECT_FALSE(a.CadesFreeVerificationInfo(nullptr));
    EXPECT_FALSE(a.CadesSignMessage(nullptr, FALSE, 0, nullptr, nullptr, nullptr));
    // Only the error left by CadesSignMessage is checked against E_INVALIDARG.
    EXPECT_EQ(a.GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(a.CadesVerifyMessage(nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(a.CertGetNameStringA(nullptr, CERT_NAME_RDN_TYPE, 0, nullptr, nullptr, 0), 0u);
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(a.CryptMsgClose(h));
    // Releasing an already closed handle must fail, so the library still recognises a handle after
    // it has been closed.
    EXPECT_FALSE(a.CryptMsgClose(h)); // closed already
}
