// libFuzzer target over the message decoder and the verifiers: the input is
// taken as a signed message (attached and detached, with trailing bytes), and
// every reader of the interface is run over it.
#include "cades_api.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Each parameter is queried at indexes 0 and 1 in two passes: the first gets the size, the second
// fills a buffer of that size. Failures are skipped because most parameters do not exist for
// arbitrary input.
void readParams(HCRYPTMSG h)
{
    static const DWORD params[] = {CMSG_TYPE_PARAM, CMSG_CONTENT_PARAM, CMSG_INNER_CONTENT_TYPE_PARAM,
        CMSG_SIGNER_COUNT_PARAM, CMSG_SIGNER_AUTH_ATTR_PARAM, CMSG_SIGNER_UNAUTH_ATTR_PARAM, CMSG_CERT_COUNT_PARAM,
        CMSG_CERT_PARAM, CMSG_ENCODED_MESSAGE};
    // Index 1 reaches a second signer or certificate when the input has one, and otherwise goes
    // through the out-of-range path.
    for (DWORD p : params)
        for (DWORD index = 0; index < 2; ++index) {
            DWORD len = 0;
            if (!CryptMsgGetParam(h, p, index, nullptr, &len))
                continue;
            // A uint64_t buffer keeps the struct cast below 8-byte aligned. len/8+1 rounds up, so
            // for example len 20 gets 3 words, which is 24 bytes.
            std::vector<uint64_t> buf(len / 8 + 1);
            CryptMsgGetParam(h, p, index, buf.data(), &len);
            if (p == CMSG_SIGNER_AUTH_ATTR_PARAM) {
                // The authenticated attributes are walked, and each one's first value is decoded
                // as a FILETIME using that attribute's own OID as the structure type. This feeds
                // the object decoder arbitrary OIDs and bytes.
                auto* attrs = reinterpret_cast<CRYPT_ATTRIBUTES*>(buf.data());
                for (DWORD i = 0; i < attrs->cAttr; ++i) {
                    const CRYPT_ATTRIBUTE& a = attrs->rgAttr[i];
                    if (a.cValue == 0)
                        continue;
                    FILETIME ft;
                    // n is the output size in and the decoded size out. The result is ignored,
                    // because only the decoding is being exercised.
                    DWORD n = sizeof ft;
                    CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, a.pszObjId, a.rgValue[0].pbData,
                        a.rgValue[0].cbData, 0, &ft, &n);
                }
            }
        }
    // Type checks are run for each CAdES level and for PKCS7. The answers are discarded.
    for (DWORD type : {CADES_X_LONG_TYPE_1, CADES_BES, CADES_T, CADES_DEFAULT, PKCS7_TYPE}) {
        BOOL r = FALSE;
        CadesMsgIsType(h, 0, type, &r);
    }
}

// Runs every verifier for signer indexes 0, 1 and 2, and stops at the first index where none of
// them succeeded.
void verifyAll(const uint8_t* data, DWORD size)
{
    CRYPT_VERIFY_MESSAGE_PARA vp{};
    vp.cbSize = sizeof vp;
    vp.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    CADES_VERIFICATION_PARA cv{};
    cv.dwSize = sizeof cv;
    // This is only the initial value: the loop below overwrites dwCadesType before each call.
    cv.dwCadesType = CADES_X_LONG_TYPE_1;
    CADES_VERIFY_MESSAGE_PARA p{};
    p.dwSize = sizeof p;
    p.pVerifyMessagePara = &vp;
    p.pCadesVerifyPara = &cv;
    // Fixed four-byte content for the detached verifier. Signatures over other content fail to
    // verify, but their parsing still runs.
    const BYTE detached[] = {'d', 'a', 't', 'a'};
    const BYTE* pb[] = {detached};
    DWORD cb[] = {sizeof detached};
    for (DWORD index = 0; index < 3; ++index) {
        PCRYPT_DATA_BLOB content = nullptr;
        PCADES_VERIFICATION_INFO info = nullptr;
        bool more = false;
        for (DWORD type : {CADES_X_LONG_TYPE_1, CADES_T}) {
            cv.dwCadesType = type;
            // "|| more" keeps any earlier success at this index. Content and info are freed
            // whatever the result, because a failing call may still have set them.
            more = CadesVerifyMessage(&p, index, data, size, &content, &info) || more;
            if (content)
                CadesFreeBlob(content);
            if (info)
                CadesFreeVerificationInfo(info);
            // Both pointers are reset so the next type's call starts clean and nothing is freed
            // twice.
            content = nullptr;
            info = nullptr;
        }
        more = CadesVerifyDetachedMessage(&p, index, data, size, 1, pb, cb, &info) || more;
        if (info)
            CadesFreeVerificationInfo(info);
        PCCERT_CONTEXT signer = nullptr;
        DWORD len = 0;
        // A null buffer with len makes this a size-only query, but the signer certificate is still
        // returned when the signature checks out.
        more = CryptVerifyMessageSignature(&vp, index, data, size, nullptr, &len, &signer) || more;
        // signer may still be null here, and CertFreeCertificateContext returns TRUE for null.
        CertFreeCertificateContext(signer);
        if (!more)
            break;
    }
    // The same input is then read as a PKCS#7 certificate bag. The const_cast is only because the
    // blob type takes a non-const pointer, and the store is opened read-only.
    CRYPT_DATA_BLOB blob{size, const_cast<BYTE*>(data)};
    HCERTSTORE st = CertOpenStore(
        CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_STORE_READONLY_FLAG, &blob);
    // Each call receives the previous context, which is how the enumeration advances through the
    // store.
    for (PCCERT_CONTEXT c = nullptr; st && (c = CertEnumCertificatesInStore(st, c)) != nullptr;) {
        char name[512];
        DWORD fmt = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
        // Each certificate's name is formatted in reversed X.500 form. Longer names are cut to fit
        // the 512-byte buffer.
        CertGetNameStringA(c, CERT_NAME_RDN_TYPE, 0, &fmt, name, sizeof name);
    }
    CertCloseStore(st, 0);
}
} // namespace

// Verification looks certificates up in a store directory, so the fuzzer creates a private one
// unless the environment already names one.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A store of our own (verification looks for certificates there); run_fuzz.sh sets one.
    if (getenv("DEVCSP_STORE_DIR"))
        return 0;
    char tmpl[] = "/tmp/devcsp-fuzz-XXXXXX";
    // If mkdtemp fails, the variable stays unset and the run goes on without it.
    if (mkdtemp(tmpl))
        setenv("DEVCSP_STORE_DIR", tmpl, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB are dropped to bound the time spent on each input. This also guarantees
    // the size fits the DWORD below.
    if (size > (1u << 20))
        return 0;
    DWORD n = static_cast<DWORD>(size);
    // Each input is decoded twice: first as an attached message (flags 0), then as a detached one.
    for (DWORD flags : {0u, static_cast<DWORD>(CMSG_DETACHED_FLAG)}) {
        HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, flags, 0, 0, nullptr, nullptr);
        // Two updates: a split point inside the input exercises the buffering.
        DWORD half = n / 2;
        // Parameters are read only when both halves were accepted, and the second update carries
        // the final flag.
        if (CryptMsgUpdate(h, data, half, FALSE) && CryptMsgUpdate(h, data + half, n - half, TRUE)) {
            // In detached mode, the first half is fed once more as the final update, as if it were
            // the detached content.
            if (flags)
                CryptMsgUpdate(h, data, half, TRUE);
            readParams(h);
        }
        CryptMsgClose(h);
    }
    verifyAll(data, n);
    return 0;
}
