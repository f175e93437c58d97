// CAdES-X Long Type 1 through the provider's C interface, against the
// loopback time-stamp and OCSP responders of the devcsp_pki fixture.
#include "der_edit.h"
#include "provider.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

using namespace devcsp::test;

namespace {
// Parses pki.env from the compile-time fixture folder, using the same KEY=VALUE rule: split at the
// first '='. The map is returned non-const, so env()["KEY"] inserts and yields an empty string for
// a missing key. That is how an absent URL reaches the tests as "".
std::map<std::string, std::string>& env()
{
    static std::map<std::string, std::string> e = [] {
        std::map<std::string, std::string> m;
        std::ifstream f(std::string(DEVCSP_FIXTURE_DIR) + "/pki.env");
        std::string line;
        while (std::getline(f, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }();
    return e;
}

// Widens byte by byte, which keeps the text unchanged only for ASCII input such as the fixture's
// URLs.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const Bytes kData = {'X', '-', 'L', 'o', 'n', 'g', ' ', 'd', 'a', 't', 'a'};

class XLong : public ::testing::Test {
protected:
    // Puts the fixture's PKI into the provider's stores before any test: the root into Root, the
    // intermediate into CA, and each signer's certificate with its private key into My. A failed
    // install stops the rest of the setup.
    static void SetUpTestSuite()
    {
        const std::string dir = DEVCSP_FIXTURE_DIR;
        ASSERT_FALSE(env()["DEVCSP_TSA_URL"].empty()) << "fixture not running: " << dir;
        const std::string cm = DEVCSP_CERTMGR_PATH;
        std::string out;
        ASSERT_EQ(run(cm + " install --store Root --cert " + dir + "/ca.pem", &out), 0) << out;
        ASSERT_EQ(run(cm + " install --store CA --cert " + dir + "/subca.pem", &out), 0) << out;
        for (const char* n : {"ee", "ee512", "ee-revoked", "ee-noaia", "ee-sub"})
            ASSERT_EQ(
                run(cm + " install --store My --cert " + dir + "/" + n + ".pem --key " + dir + "/" + n + ".key", &out),
                0)
                << out;
    }

    // Always asks for X Long Type 1 with the given time-stamp address. The failure is non-fatal,
    // so a missing certificate records an error and returns a default SignResult, letting a loop
    // over cases go on.
    static SignResult signWith(const char* subject, const char* hash, bool detached, const std::string& tsa)
    {
        PCCERT_CONTEXT c = findMyCert(subject);
        EXPECT_NE(c, nullptr) << subject;
        if (!c)
            return {};
        // The wide URL is kept in a local because sign receives a raw pointer into it.
        std::wstring url = wide(tsa);
        SignResult r = sign(c, hash, detached, kData, CADES_X_LONG_TYPE_1, url.c_str());
        api().CertFreeCertificateContext(c);
        return r;
    }
};

bool isXLong(const Bytes& m, DWORD flags, DWORD index = 0)
{
    const Api& a = api();
    // flags must match how the message was made: CMSG_DETACHED_FLAG for detached signatures, 0 for
    // attached ones.
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, flags, 0, 0, nullptr, nullptr);
    BOOL r = FALSE;
    bool ok = a.CryptMsgUpdate(h, m.data(), static_cast<DWORD>(m.size()), TRUE) &&
        a.CadesMsgIsType(h, index, CADES_X_LONG_TYPE_1, &r);
    a.CryptMsgClose(h);
    // True only when the update succeeds, the type query succeeds and the signer at index is
    // reported as X Long Type 1; the handle is closed on every path.
    return ok && r;
}
} // namespace

TEST_F(XLong, AttachedAndDetachedSignaturesCarryTimeStampsAndValues)
{
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, detached, env()["DEVCSP_TSA_URL"]);
        ASSERT_TRUE(s.ok) << std::hex << s.error << " " << lastErrorText();
        EXPECT_TRUE(isXLong(s.message, detached ? CMSG_DETACHED_FLAG : 0));
        Verdict v = detached ? verifyDetached(s.message, kData, 0, CADES_X_LONG_TYPE_1)
                             : verifyAttached(s.message, 0, CADES_X_LONG_TYPE_1);
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.status, 0u);
        // The unsigned attributes do not disturb an independent verifier.
        std::string dir = tempDir(), out;
        writeFile(dir + "/sig", s.message);
        writeFile(dir + "/data", kData);
        EXPECT_EQ(run("openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/sig -CAfile " +
                          std::string(DEVCSP_FIXTURE_DIR) + "/ca.pem" + (detached ? " -content " + dir + "/data" : "") +
                          " -out " + dir + "/out",
                      &out),
            0)
            << out;
        // A tampered byte of the data still gives the bad-signature status first.
        Bytes other = kData;
        // One changed bit in the first data byte must still give the bad-signature status, even
        // though the X-Long evidence itself is untouched.
        other[0] ^= 1;
        if (detached) {
            EXPECT_EQ(verifyDetached(s.message, other, 0, CADES_X_LONG_TYPE_1).status,
                static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
            // The data given in parts to a decoded message: the same verdicts.
            const Verdict streamed = verifyDetachedStreamed(s.message, kData, {1, 2}, 0, CADES_X_LONG_TYPE_1);
            EXPECT_TRUE(streamed.ok);
            EXPECT_EQ(streamed.status, 0u);
            EXPECT_EQ(streamed.subject, v.subject);
            EXPECT_EQ(verifyDetachedStreamed(s.message, other, {1, 2}, 0, CADES_X_LONG_TYPE_1).status,
                static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
        }
    }
}

// A message opened to encode, its content in parts, becomes X Long Type 1
// at its final update.
TEST_F(XLong, StreamedDetachedSignatureIsXLong)
{
    PCCERT_CONTEXT c = findMyCert("O=ООО Тест, CN=Иванов");
    ASSERT_NE(c, nullptr);
    const std::wstring url = wide(env()["DEVCSP_TSA_URL"]);
    SignResult s = signStreamed(c, kHash256, true, kData, {3, 0, 4}, CADES_X_LONG_TYPE_1, url.c_str());
    ASSERT_TRUE(s.ok) << std::hex << s.error << " " << lastErrorText();
    EXPECT_TRUE(isXLong(s.message, CMSG_DETACHED_FLAG));
    EXPECT_EQ(verifyDetached(s.message, kData, 0, CADES_X_LONG_TYPE_1).status, 0u);
    // Without a time-stamp service the final update fails.
    SignResult none = signStreamed(c, kHash256, true, kData, {}, CADES_X_LONG_TYPE_1, nullptr);
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error, 0u);
    api().CertFreeCertificateContext(c);
}

TEST_F(XLong, Gost512SignerThroughIntermediateCa)
{
    SignResult s = signWith("O=ООО Тест, CN=Петров", kHash512, true, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(s.ok) << std::hex << s.error << " " << lastErrorText();
    EXPECT_EQ(verifyDetached(s.message, kData, 0, CADES_X_LONG_TYPE_1).status, 0u);
    // The subject whose certificate was issued by the intermediate CA signs attached, so the chain
    // must be built through the CA store.
    SignResult sub = signWith("Sub CA Signer", kHash256, false, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(sub.ok) << std::hex << sub.error << " " << lastErrorText();
    EXPECT_EQ(verifyAttached(sub.message, 0, CADES_X_LONG_TYPE_1).status, 0u);
}

TEST_F(XLong, FailuresGiveErrorCodesAndTexts)
{
    // Each case pairs one failure path with the exact error code it must give. The URL comes from
    // env(), so a key missing from pki.env turns into an empty address.
    struct Case {
        const char* name;
        const char* subject;
        std::string tsa;
        DWORD error;
    } cases[] = {
        {"time-stamp service down", "O=ООО Тест, CN=Иванов", env()["DEVCSP_DEAD_URL"], CADES_E_TSP_UNREACHABLE},
        {"time-stamp garbage", "O=ООО Тест, CN=Иванов", env()["DEVCSP_TSA_GARBAGE_URL"], CADES_E_TSP_BAD_RESPONSE},
        {"time-stamp refused", "O=ООО Тест, CN=Иванов", env()["DEVCSP_TSA_REJECT_URL"], CADES_E_TSP_BAD_RESPONSE},
        {"revoked signer", "Revoked Signer", env()["DEVCSP_TSA_URL"], CRYPT_E_REVOKED},
        {"no OCSP address", "Signer Without AIA", env()["DEVCSP_TSA_URL"], CADES_E_NO_OCSP_URL},
        {"no time-stamp address", "O=ООО Тест, CN=Иванов", "", CADES_E_NO_TSP_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignResult s = signWith(c.subject, kHash256, true, c.tsa);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, c.error) << std::hex << s.error;
        EXPECT_FALSE(lastErrorText().empty());
    }
}

TEST_F(XLong, CoSignerAddedAsXLongToAnXLongMessage)
{
    const Api& a = api();
    SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, false, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(s.ok);
    PCCERT_CONTEXT c = findMyCert("O=ООО Тест, CN=Петров");
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    ASSERT_TRUE(a.CryptAcquireCertificatePrivateKey(c, 0, nullptr, &key, &keySpec, &mustFree));
    // The existing signed message is decoded, and the co-signer is added to that decoded handle.
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(a.CryptMsgUpdate(h, s.message.data(), static_cast<DWORD>(s.message.size()), TRUE));
    CMSG_SIGNER_ENCODE_INFO si{};
    si.cbSize = sizeof si;
    si.pCertInfo = c->pCertInfo;
    si.hCryptProv = key;
    si.dwKeySpec = keySpec;
    // The structure's field is a non-const char*, hence the cast; the string itself is never
    // written.
    si.HashAlgorithm.pszObjId = const_cast<char*>(kHash512);
    std::wstring url = wide(env()["DEVCSP_TSA_URL"]);
    CADES_SERVICE_CONNECTION_PARA tsp{};
    tsp.dwSize = sizeof tsp;
    tsp.wszUri = url.c_str();
    CADES_SIGN_PARA cp{};
    cp.dwSize = sizeof cp;
    cp.dwCadesType = CADES_X_LONG_TYPE_1;
    // The co-signature gets its own time-stamp connection and is also asked to be X Long Type 1,
    // so the new signer carries its own evidence.
    cp.pTspConnectionPara = &tsp;
    CADES_COSIGN_PARA co{};
    co.dwSize = sizeof co;
    co.pSigner = &si;
    co.pCadesSignPara = &cp;
    ASSERT_TRUE(a.CadesMsgAddEnhancedSignature(h, &co)) << std::hex << a.GetLastError() << " " << lastErrorText();
    DWORD len = 0;
    // The first call, with a null buffer, only reports the size; the second fills a buffer of that
    // size.
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &len));
    Bytes both(len);
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, both.data(), &len));
    a.CryptMsgClose(h);
    a.CryptReleaseContext(key, 0);
    // Index 0 is the original signer and index 1 the co-signer, so both must report X Long Type 1.
    EXPECT_TRUE(isXLong(both, 0, 0));
    EXPECT_TRUE(isXLong(both, 0, 1));
    EXPECT_EQ(verifyAttached(both, 0, CADES_X_LONG_TYPE_1).status, 0u);
    Verdict second = verifyAttached(both, 1, CADES_X_LONG_TYPE_1);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.subject, subjectOf(c));
    a.CertFreeCertificateContext(c);
}

namespace {
// Dotted OID strings for oidElement and unsignedAttributeValue, which use them to find attributes
// and build replacement algorithm identifiers.
constexpr const char* kTimeStampOid = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kCertRefsOid = "1.2.840.113549.1.9.16.2.21";
constexpr const char* kCertValuesOid = "1.2.840.113549.1.9.16.2.23";
constexpr const char* kHash512Oid = "1.2.643.7.1.1.2.3";
constexpr const char* kKey512Oid = "1.2.643.7.1.1.1.2";

// Takes its argument by value and leaves an empty element unchanged, so it can be passed straight
// to editAt.
Bytes flipLastByte(Bytes element)
{
    if (!element.empty())
        element.back() ^= 0x01;
    return element;
}

// element with its first child (an algorithm's OID) replaced.
Bytes withFirstChild(const Bytes& element, const Bytes& child)
{
    // The element is rebuilt with its own tag byte, element[0]. A SEQUENCE therefore stays a
    // SEQUENCE and only the first child changes.
    std::vector<Bytes> kids = childrenOf(element);
    if (kids.empty())
        return {};
    kids[0] = child;
    return constructed(element[0], kids);
}

// Reads the element at path, applies edit to a copy, and writes the result back at the same path.
Bytes editAt(const Bytes& m, const Path& path, const std::function<Bytes(const Bytes&)>& edit)
{
    return replaceAt(m, path, edit(elementAt(m, path)));
}

// The signer with its unsigned attributes reduced to those keep allows.
Bytes keepUnsigned(const Bytes& m, const std::function<bool(const Bytes&)>& keep)
{
    std::vector<Bytes> fields = childrenOf(elementAt(m, signerInfoPath()));
    // The unsigned attributes must be the signer's last field, tagged 0xA1. If that field is
    // absent, the message is returned unchanged.
    if (fields.empty() || fields.back()[0] != 0xA1)
        return m;
    std::vector<Bytes> kept;
    for (const Bytes& attr : childrenOf(fields.back()))
        if (keep(attr))
            kept.push_back(attr);
    fields.pop_back();
    // When nothing is kept, the field is dropped rather than left empty, because a CMS
    // unsigned-attribute set may not be empty.
    if (!kept.empty())
        fields.push_back(constructed(0xA1, kept));
    return replaceAt(m, signerInfoPath(), constructed(0x30, fields));
}

bool isTimeStampAttribute(const Bytes& attr)
{
    std::vector<Bytes> kids = childrenOf(attr);
    // An attribute's first child is its type OID, compared here byte for byte with the encoded
    // time-stamp OID.
    return !kids.empty() && kids[0] == oidElement(kTimeStampOid);
}

// The token's own signature value (ContentInfo / SignedData / signerInfos / first signer / signature).
Path timeStampSignature()
{
    Path p = unsignedAttributeValue(kTimeStampOid);
    for (int i : {1, 0, -1, 0, 5})
        p.push_back(at(i));
    return p;
}

// Messages for the table, made once: an X-Long message, the CAdES-T message
// made from it (its signature time stamp kept, the rest of the evidence
// dropped) and the signature time stamp of another signature.
struct Evidence {
    // xlong is the full X-Long message; cadesT keeps only its signature time stamp; otherTimeStamp
    // is a genuine token taken from a second signature.
    Bytes xlong, cadesT, otherTimeStamp;
};

enum class Kind { CadesT, XLong };

struct TamperCase {
    const char* name;
    Kind kind;
    std::function<Bytes(const Bytes& message, const Evidence& e)> edit;
    DWORD status;
    DWORD verifyAs = 0xFFFFFFFF; // the message's own type unless given
};

class TamperedEvidence : public XLong, public ::testing::WithParamInterface<TamperCase> {
protected:
    static const Evidence& evidence()
    {
        // Built once for every case. Two separate signings over the same data give two different
        // signature values, so the second token is valid but stamps another signature. On failure
        // the members stay empty and each test stops at its first assertion.
        static const Evidence e = [] {
            Evidence out;
            SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, false, env()["DEVCSP_TSA_URL"]);
            SignResult other = signWith("O=ООО Тест, CN=Иванов", kHash256, false, env()["DEVCSP_TSA_URL"]);
            if (!s.ok || !other.ok)
                return out;
            out.xlong = s.message;
            out.cadesT = keepUnsigned(s.message, isTimeStampAttribute);
            out.otherTimeStamp = elementAt(other.message, unsignedAttributeValue(kTimeStampOid));
            return out;
        }();
        return e;
    }
};

TEST_P(TamperedEvidence, GivesItsStatus)
{
    const Evidence& e = evidence();
    ASSERT_FALSE(e.xlong.empty() || e.cadesT.empty() || e.otherTimeStamp.empty()) << "messages could not be made";
    const TamperCase& c = GetParam();
    const Bytes& original = c.kind == Kind::CadesT ? e.cadesT : e.xlong;
    const Bytes message = c.edit(original, e);
    ASSERT_FALSE(message.empty()) << "the edit found nothing to change";
    // For example, CadesTUntouchedAsBes verifies the CAdES-T message as CADES_BES, while
    // CadesTUntouched verifies it as CADES_T.
    const DWORD type = c.verifyAs != 0xFFFFFFFF ? c.verifyAs : c.kind == Kind::CadesT ? CADES_T : CADES_X_LONG_TYPE_1;
    Verdict v = verifyAttached(message, 0, type);
    // DEVCSP_FUZZ_SEED_DIR=DIR writes each tampered message (and the root it chains to) as a fuzz seed.
    if (const char* seeds = std::getenv("DEVCSP_FUZZ_SEED_DIR")) {
        writeFile(std::string(seeds) + "/" + c.name + ".der", message);
        writeFile(std::string(seeds) + "/root.pem", readFile(std::string(DEVCSP_FIXTURE_DIR) + "/ca.pem"));
    }
    // The verification call must itself succeed even for damaged messages; the damage shows up
    // only in status.
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, c.status) << std::hex << v.error << " " << lastErrorText();
    // A nonzero status must come with an error code too, so callers have a detail to show.
    if (c.status != 0) {
        EXPECT_NE(v.error, 0u);
    }
}

Bytes untouched(const Bytes& m, const Evidence&) { return m; }
Bytes timeStampSignatureBroken(const Bytes& m, const Evidence&)
{
    return editAt(m, timeStampSignature(), flipLastByte);
}
Bytes timeStampOfAnotherSignature(const Bytes& m, const Evidence& e)
{
    return replaceAt(m, unsignedAttributeValue(kTimeStampOid), e.otherTimeStamp);
}
Bytes withoutTimeStamp(const Bytes& m, const Evidence&)
{
    // Drops every unsigned attribute, so the CAdES-T message loses its time stamp, and verifying
    // it as CADES_T must then fail on that.
    return keepUnsigned(m, [](const Bytes&) { return false; });
}
// The signer's own copy among the certificate values, changed outside its issuer and serial number.
Bytes signerCertValueChanged(const Bytes& m, const Evidence&)
{
    // If no certificate value equals this certificate byte for byte, nothing is edited and the
    // empty result fails the test with "the edit found nothing to change".
    const Bytes signerCert = elementAt(m, {at(1), at(0), at(3), at(0)});
    Path values = unsignedAttributeValue(kCertValuesOid);
    std::vector<Bytes> certs = childrenOf(elementAt(m, values));
    for (size_t i = 0; i < certs.size(); ++i) {
        if (certs[i] != signerCert)
            continue;
        values.push_back(at(static_cast<int>(i)));
        // Only the last byte changes, so the copy still matches by issuer and serial while its
        // bytes differ, and the certificate references no longer match the values.
        return editAt(m, values, flipLastByte);
    }
    return {};
}
Bytes certRefHashChanged(const Bytes& m, const Evidence&)
{
    Path ref = unsignedAttributeValue(kCertRefsOid);
    ref.push_back(at(0)); // the first OtherCertID
    ref.push_back(at(0)); // its hash
    return editAt(m, ref, flipLastByte);
}
Bytes signatureAlgorithmNonsense(const Bytes& m, const Evidence&)
{
    // signerField(4) and signerField(2) take the signature and digest algorithm fields. These
    // positions hold only while signed attributes sit at field 3.
    return editAt(m, signerField(4), [](const Bytes& alg) { return withFirstChild(alg, oidElement("1.2.3.4.5")); });
}
Bytes signatureAlgorithmOfOtherKey(const Bytes& m, const Evidence&)
{
    return editAt(m, signerField(4), [](const Bytes& alg) { return withFirstChild(alg, oidElement(kKey512Oid)); });
}
Bytes digestAlgorithmChanged(const Bytes& m, const Evidence&)
{
    return editAt(m, signerField(2), [](const Bytes& alg) { return withFirstChild(alg, oidElement(kHash512Oid)); });
}
Bytes outerDigestListChanged(const Bytes& m, const Evidence&)
{
    const Path list = {at(1), at(0), at(1)};
    // Every algorithm in the outer digestAlgorithms set is changed, and the set is rebuilt with
    // tag 0x31.
    return editAt(m, list, [](const Bytes& set) {
        std::vector<Bytes> algs = childrenOf(set);
        for (Bytes& a : algs)
            a = withFirstChild(a, oidElement(kHash512Oid));
        return constructed(0x31, algs);
    });
}
Bytes signerVersionChanged(const Bytes& m, const Evidence&)
{
    return replaceAt(m, signerField(0), Bytes{0x02, 0x01, 0x03});
}

// Shorthands for the two verification statuses that most cases expect.
constexpr DWORD kBadTimeStamp = CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
constexpr DWORD kBadSignature = CADES_VERIFY_BAD_SIGNATURE;

// Each case's name also names its seed file when DEVCSP_FUZZ_SEED_DIR is set, so names must be
// usable as file names.
INSTANTIATE_TEST_SUITE_P(Fields, TamperedEvidence,
    ::testing::Values(TamperCase{"CadesTUntouched", Kind::CadesT, untouched, CADES_VERIFY_SUCCESS},
        TamperCase{"CadesTUntouchedAsBes", Kind::CadesT, untouched, CADES_VERIFY_SUCCESS, CADES_BES},
        TamperCase{"CadesTTimeStampSignature", Kind::CadesT, timeStampSignatureBroken, kBadTimeStamp},
        TamperCase{"CadesTTimeStampSignatureAsBes", Kind::CadesT, timeStampSignatureBroken, kBadTimeStamp, CADES_BES},
        TamperCase{"CadesTTimeStampImprint", Kind::CadesT, timeStampOfAnotherSignature, kBadTimeStamp},
        TamperCase{"CadesTTimeStampMissing", Kind::CadesT, withoutTimeStamp, kBadTimeStamp},
        TamperCase{"CadesTSignatureAlgorithm", Kind::CadesT, signatureAlgorithmNonsense, kBadSignature},
        TamperCase{"CadesTSignatureAlgorithmOfOtherKey", Kind::CadesT, signatureAlgorithmOfOtherKey, kBadSignature},
        TamperCase{"CadesTDigestAlgorithm", Kind::CadesT, digestAlgorithmChanged, kBadSignature},
        TamperCase{"CadesTOuterDigestAlgorithms", Kind::CadesT, outerDigestListChanged, kBadSignature},
        TamperCase{"CadesTSignerVersion", Kind::CadesT, signerVersionChanged, kBadSignature},
        TamperCase{"XLongUntouched", Kind::XLong, untouched, CADES_VERIFY_SUCCESS},
        TamperCase{"XLongTimeStampSignature", Kind::XLong, timeStampSignatureBroken, kBadTimeStamp},
        TamperCase{"XLongTimeStampImprint", Kind::XLong, timeStampOfAnotherSignature, kBadTimeStamp},
        TamperCase{
            "XLongSignerCertificateValue", Kind::XLong, signerCertValueChanged, CADES_VERIFY_REFS_AND_VALUES_NO_MATCH},
        TamperCase{"XLongCertificateReference", Kind::XLong, certRefHashChanged, CADES_VERIFY_REFS_AND_VALUES_NO_MATCH},
        TamperCase{"XLongSignatureAlgorithm", Kind::XLong, signatureAlgorithmNonsense, kBadSignature},
        TamperCase{"XLongDigestAlgorithm", Kind::XLong, digestAlgorithmChanged, kBadSignature},
        TamperCase{"XLongOuterDigestAlgorithms", Kind::XLong, outerDigestListChanged, kBadSignature},
        TamperCase{"XLongSignerVersion", Kind::XLong, signerVersionChanged, kBadSignature}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

// The detail of a failure is shown with its code only until another error is set.
TEST_F(XLong, ErrorDetailBelongsToTheFailureThatSetIt)
{
    const Api& a = api();
    SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, true, env()["DEVCSP_DEAD_URL"]);
    ASSERT_FALSE(s.ok);
    ASSERT_EQ(s.error, CADES_E_TSP_UNREACHABLE);
    // Captured right after the failure that set the code. Setting the same code again afterwards
    // must give a plain text that is shorter than this one and is its prefix, so the detail
    // belongs only to the failure that produced it.
    const std::string withDetail = lastErrorText();
    a.SetLastError(CADES_E_TSP_UNREACHABLE);
    const std::string plain = lastErrorText();
    EXPECT_FALSE(plain.empty());
    EXPECT_LT(plain.size(), withDetail.size()) << withDetail;
    EXPECT_EQ(withDetail.compare(0, plain.size(), plain), 0) << withDetail;
    // A failed verification carries its own detail.
    Bytes damaged = timeStampSignatureBroken(
        keepUnsigned(
            signWith("O=ООО Тест, CN=Иванов", kHash256, false, env()["DEVCSP_TSA_URL"]).message, isTimeStampAttribute),
        Evidence{});
    Verdict v = verifyAttached(damaged, 0, CADES_T);
    EXPECT_EQ(v.status, kBadTimeStamp);
    EXPECT_EQ(v.error, CADES_E_BAD_SIGNATURE_TIMESTAMP);
    // The verification just run must have replaced the earlier detail with its own, which mentions
    // the time stamp.
    EXPECT_NE(lastErrorText().find("time stamp"), std::string::npos) << lastErrorText();
}
} // namespace
