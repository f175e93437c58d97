/*
 * Gives the tests one lazily opened copy of the provider library and thin wrappers over its CAdES
 * and message functions. api() resolves every export on first use and aborts the process if any is
 * missing, so the other helpers call through it without checks. A global gtest environment creates
 * the temporary root before the tests run, points DEVCSP_STORE_DIR at its store folder and
 * installs the test PKI; pkiDir, storeDir and tempDir derive their paths from that root. sign and
 * signStreamed build a signature through the one-shot call and through an encode message, and the
 * verify wrappers collect each outcome into a Verdict.
 */
#include "provider.h"
#include "quor_test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace devcsp::test {

bool loadApi(const std::string& path, Api& out, std::string& error)
{
    // RTLD_NOW binds every symbol at load time, so an unresolved dependency fails here with the
    // dlerror text instead of on the first call; RTLD_LOCAL keeps the library's symbols out of the
    // global namespace.
    out.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!out.handle) {
        error = dlerror();
        return false;
    }
// Expands once per name in the include list and once for CertFreeCertificateChain. Each expansion
// casts the symbol to that field's exact pointer type. It returns false at the first missing name,
// leaving the earlier fields filled and the handle open.
#define CADES_FN(name)                                                                                                 \
    out.name = reinterpret_cast<decltype(out.name)>(dlsym(out.handle, #name));                                         \
    if (!out.name) {                                                                                                   \
        error = "missing export " #name;                                                                               \
        return false;                                                                                                  \
    }
#include "cades_functions.inc"
    CADES_FN(CertFreeCertificateChain)
#undef CADES_FN
    return true;
}

const Api& api()
{
    // A function-local static is initialised once, on the first call. A failed load aborts, so a
    // caller never receives a partly filled Api. The handle is never closed.
    static Api a = [] {
        Api x;
        std::string err;
        if (!loadApi(DEVCSP_LIB_PATH, x, err)) {
            std::fprintf(stderr, "cannot load %s: %s\n", DEVCSP_LIB_PATH, err.c_str());
            std::abort();
        }
        return x;
    }();
    return a;
}

namespace {
// One throwaway store and test PKI per test process; DEVCSP_KEEP_TEST_FILES
// keeps them for inspection.
std::unique_ptr<quortest::TempDir>& rootDir()
{
    // Empty until PkiEnvironment::SetUp runs and empty again after TearDown.
    static std::unique_ptr<quortest::TempDir> dir;
    return dir;
}
const std::string& root()
{
    static const std::string none;
    // Outside the environment's lifetime this yields an empty root, so the derived paths start at
    // "/".
    return rootDir() ? rootDir()->path() : none;
}

class PkiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Created first, so that root() already has a path for the two steps below.
        rootDir() = std::make_unique<quortest::TempDir>("DEVCSP_KEEP_TEST_FILES");
        // The last argument 1 overwrites any inherited value; it is set before the certificate
        // tool runs, so that child process inherits it.
        setenv("DEVCSP_STORE_DIR", (root() + "/store").c_str(), 1);
        std::string out;
        // run merges stderr into out, so a failed install shows the tool's whole output in the
        // assertion message.
        int rc = run(std::string(DEVCSP_CERTMGR_PATH) + " test-pki --install --dir " + root() + "/pki", &out);
        ASSERT_EQ(rc, 0) << out;
    }
    void TearDown() override { rootDir().reset(); }
};
// Registration happens during static initialisation, before main hands control to gtest; gtest
// takes ownership of the environment object.
const auto* env = ::testing::AddGlobalTestEnvironment(new PkiEnvironment);
} // namespace

const std::string& pkiDir()
{
    // Cached on the first call. A call made before SetUp would keep the empty-root path for the
    // rest of the process, whereas storeDir recomputes its path on every call.
    static std::string d = root() + "/pki";
    return d;
}
std::string storeDir() { return root() + "/store"; }

std::string tempDir()
{
    // One counter per process gives root/t1, root/t2, and so on. The result of mkdir is ignored,
    // so a folder that already exists is returned as it is.
    static int n = 0;
    std::string d = root() + "/t" + std::to_string(++n);
    mkdir(d.c_str(), 0700);
    return d;
}

Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, and the iterator pair then yields an
    // empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    // If the file cannot be opened, the write does nothing and no error is reported.
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int run(const std::string& cmd, std::string* output)
{
    // The shell redirection folds stderr into the captured text, which is why callers see both
    // streams in one string.
    const quortest::CommandResult r = quortest::runCommand(cmd + " 2>&1");
    if (output)
        *output = r.out;
    return r.status;
}

std::string subjectOf(PCCERT_CONTEXT c)
{
    // For CERT_NAME_RDN_TYPE this value is passed by pointer as the type parameter: X.500
    // attribute keys, with the relative names in reverse order.
    DWORD fmt = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    char buf[4096] = {0};
    // A zero return gives an empty string; longer names are cut to fit the 4096-character buffer.
    if (!api().CertGetNameStringA(c, CERT_NAME_RDN_TYPE, 0, &fmt, buf, sizeof buf))
        return {};
    return buf;
}

PCCERT_CONTEXT findMyCert(const std::string& part)
{
    const Api& a = api();
    HCERTSTORE s = a.CertOpenSystemStoreW(0, L"My");
    PCCERT_CONTEXT found = nullptr;
    // Passing the previous context back to CertEnumCertificatesInStore frees it, so iterating
    // leaks nothing.
    for (PCCERT_CONTEXT c = nullptr; (c = a.CertEnumCertificatesInStore(s, c)) != nullptr;) {
        if (subjectOf(c).find(part) != std::string::npos) {
            // Breaking out of the loop stops the enumeration from freeing c, so the code first
            // takes its own reference and then releases the enumeration's reference. The first
            // match in store order wins; the result is nullptr when nothing matches.
            found = a.CertDuplicateCertificateContext(c);
            a.CertFreeCertificateContext(c);
            break;
        }
    }
    // The check flag only reports contexts that are still open; the result is ignored.
    a.CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG);
    return found;
}

namespace {
// The signer and its intermediate certificates (not the root), as the
// signature module includes them; the chain is freed by the caller.
std::vector<PCCERT_CONTEXT> includedCerts(PCCERT_CONTEXT cert, bool includeChain, PCCERT_CHAIN_CONTEXT& chain)
{
    // Only the signer is returned when no chain is wanted, when building the chain fails, or when
    // the chain holds a single element.
    std::vector<PCCERT_CONTEXT> certs{cert};
    CERT_CHAIN_PARA cp{};
    cp.cbSize = sizeof cp;
    // The chain is set whenever building succeeds, even when only one element results, so the
    // caller must free it in that case too. When includeChain is false, the chain is left
    // untouched.
    if (includeChain && api().CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &cp, 0, nullptr, &chain) &&
        chain->rgpChain[0]->cElement > 1) {
        certs.clear();
        // The condition i + 1 < cElement drops the last element of the first simple chain. For
        // user, CA and root (3 elements), i takes 0 and 1, giving the user and the CA. The
        // contexts belong to the chain and stay valid only until it is freed.
        for (DWORD i = 0; i + 1 < chain->rgpChain[0]->cElement; ++i)
            certs.push_back(chain->rgpChain[0]->rgpElement[i]->pCertContext);
    }
    return certs;
}
// The CAdES parameters with their time-stamp service (none when the address is null).
struct CadesPara {
    // cs points at tsp inside the same object when a URL is given; this is why copying is deleted,
    // since a copy would still point at the source's tsp.
    CADES_SERVICE_CONNECTION_PARA tsp{};
    CADES_SIGN_PARA cs{};
    CadesPara(DWORD cadesType, const wchar_t* tspUrl)
    {
        tsp.dwSize = sizeof tsp;
        tsp.wszUri = tspUrl;
        cs.dwSize = sizeof cs;
        cs.dwCadesType = cadesType;
        if (tspUrl)
            cs.pTspConnectionPara = &tsp;
    }
    CadesPara(const CadesPara&) = delete;
    CadesPara& operator=(const CadesPara&) = delete;
};
} // namespace

SignResult sign(PCCERT_CONTEXT cert, const char* hashOid, bool detached, const Bytes& data, DWORD cadesType,
    const wchar_t* tspUrl, bool includeChain)
{
    const Api& a = api();
    SignResult r;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    std::vector<PCCERT_CONTEXT> certs = includedCerts(cert, includeChain, chain);
    CRYPT_SIGN_MESSAGE_PARA sp{};
    sp.cbSize = sizeof sp;
    sp.dwMsgEncodingType = kEnc;
    sp.pSigningCert = cert;
    // The field is a non-const char pointer; hashOid has to stay valid through the signing call.
    sp.HashAlgorithm.pszObjId = const_cast<char*>(hashOid);
    sp.cMsgCert = static_cast<DWORD>(certs.size());
    // certs, and the chain they may point into, must stay alive until CadesSignMessage returns;
    // the chain is freed only afterwards.
    sp.rgpMsgCert = certs.data();
    CadesPara cp(cadesType, tspUrl);
    CADES_SIGN_MESSAGE_PARA mp{};
    mp.dwSize = sizeof mp;
    mp.pSignMessagePara = &sp;
    mp.pCadesSignPara = &cp.cs;
    const BYTE* pb[] = {data.data()};
    DWORD cb[] = {static_cast<DWORD>(data.size())};
    PCRYPT_DATA_BLOB blob = nullptr;
    // A single data item is passed. detached decides whether the content is left out of the
    // resulting message.
    r.ok = a.CadesSignMessage(&mp, detached, 1, pb, cb, &blob) != 0;
    // The error is captured immediately, before CadesFreeBlob or the chain release can change it.
    r.error = r.ok ? 0 : a.GetLastError();
    if (r.ok) {
        r.message.assign(blob->pbData, blob->pbData + blob->cbData);
        // The library allocates blob and it is returned with CadesFreeBlob; EXPECT records a
        // failure without stopping the test.
        EXPECT_TRUE(a.CadesFreeBlob(blob));
    }
    if (chain)
        a.CertFreeCertificateChain(chain);
    return r;
}

SignResult signStreamed(PCCERT_CONTEXT cert, const char* hashOid, bool detached, const Bytes& data,
    const std::vector<size_t>& parts, DWORD cadesType, const wchar_t* tspUrl)
{
    const Api& a = api();
    SignResult r;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    std::vector<PCCERT_CONTEXT> certs = includedCerts(cert, true, chain);
    std::vector<CERT_BLOB> encoded;
    for (PCCERT_CONTEXT c : certs)
        encoded.push_back(CERT_BLOB{c->cbCertEncoded, c->pbCertEncoded});

    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL release = FALSE;
    // With flags 0, the key may come back as either a CryptoAPI or a CNG handle; release tells
    // whether this code must free it.
    if (!a.CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &key, &keySpec, &release)) {
        r.error = a.GetLastError();
        return r;
    }
    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = cert->pCertInfo;
    signer.hCryptProv = key;
    signer.dwKeySpec = keySpec;
    signer.HashAlgorithm.pszObjId = const_cast<char*>(hashOid);
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = static_cast<DWORD>(encoded.size());
    info.rgCertEncoded = encoded.data();
    CadesPara cp(cadesType, tspUrl);
    CADES_ENCODE_INFO cades{};
    cades.dwSize = sizeof cades;
    cades.pSignedEncodeInfo = &info;
    cades.cSignerCadesSignPara = 1;
    cades.rgSignerCadesSignPara = &cp.cs;
    // Without stream info, the encoded message is collected later through CMSG_CONTENT_PARAM once
    // the final update is done.
    HCRYPTMSG h = a.CadesMsgOpenToEncode(kEnc, detached ? CMSG_DETACHED_FLAG : 0, &cades, nullptr, nullptr);
    // The message keeps what it needs of the key.
    if (release)
        a.CryptReleaseContext(key, 0);
    if (chain)
        a.CertFreeCertificateChain(chain);
    if (!h) {
        r.error = a.GetLastError();
        return r;
    }
    std::vector<size_t> sizes;
    size_t left = data.size();
    // Each part is clamped to the bytes that remain. For 10 bytes and parts {3,4}, sizes become
    // 3,4 and then 3 is appended; parts {8,8} give 8,2 with nothing appended; parts {12,5} give
    // 10,0.
    for (size_t p : parts) {
        sizes.push_back(std::min(p, left));
        left -= sizes.back();
    }
    // With empty data and no parts, sizes becomes {0}, so one final update still happens.
    if (left || sizes.empty())
        sizes.push_back(left);
    bool ok = true;
    size_t at = 0;
    for (size_t i = 0; ok && i < sizes.size(); at += sizes[i], ++i)
        ok = a.CryptMsgUpdate(h, data.data() + at, static_cast<DWORD>(sizes[i]), i + 1 == sizes.size()) != 0;
    DWORD len = 0;
    // Two calls: the first, with a null buffer, asks for the size; the second fills the buffer and
    // sets len to the actual size.
    ok = ok && a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len);
    r.message.resize(len);
    ok = ok && a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, r.message.data(), &len);
    r.message.resize(ok ? len : 0);
    r.ok = ok;
    // The later calls are skipped after a failure, so GetLastError still reflects the call that
    // failed.
    r.error = ok ? 0 : a.GetLastError();
    EXPECT_TRUE(a.CryptMsgClose(h));
    return r;
}

namespace {
void readInfo(PCADES_VERIFICATION_INFO info, Verdict& v)
{
    // With no info, status keeps its default 0xFFFFFFFF and the subject stays empty.
    if (!info)
        return;
    v.status = info->dwStatus;
    if (info->pSignerCert)
        v.subject = subjectOf(info->pSignerCert);
    v.hasSigningTime = info->pSigningTime != nullptr;
    // info is freed here, so callers must not touch it after readInfo.
    EXPECT_TRUE(api().CadesFreeVerificationInfo(info));
}

Verdict verify(const Bytes& msg, const Bytes* data, DWORD index, DWORD cadesType)
{
    const Api& a = api();
    CRYPT_VERIFY_MESSAGE_PARA vp{};
    vp.cbSize = sizeof vp;
    vp.dwMsgAndCertEncodingType = kEnc;
    CADES_VERIFICATION_PARA cv{};
    cv.dwSize = sizeof cv;
    cv.dwCadesType = cadesType;
    CADES_VERIFY_MESSAGE_PARA p{};
    p.dwSize = sizeof p;
    p.pVerifyMessagePara = &vp;
    p.pCadesVerifyPara = &cv;
    PCADES_VERIFICATION_INFO info = nullptr;
    PCRYPT_DATA_BLOB content = nullptr;
    Verdict v;
    if (data) {
        const BYTE* pb[] = {data->data()};
        DWORD cb[] = {static_cast<DWORD>(data->size())};
        v.ok = a.CadesVerifyDetachedMessage(&p, index, msg.data(), static_cast<DWORD>(msg.size()), 1, pb, cb, &info);
    } else {
        // Only the attached path receives the embedded content.
        v.ok = a.CadesVerifyMessage(&p, index, msg.data(), static_cast<DWORD>(msg.size()), &content, &info);
    }
    // Read regardless of the result, and before readInfo and CadesFreeBlob make further calls.
    v.error = a.GetLastError();
    readInfo(info, v);
    if (content) {
        v.content.assign(content->pbData, content->pbData + content->cbData);
        EXPECT_TRUE(a.CadesFreeBlob(content));
    }
    return v;
}
} // namespace

Verdict verifyAttached(const Bytes& message, DWORD index, DWORD cadesType)
{
    return verify(message, nullptr, index, cadesType);
}
Verdict verifyDetached(const Bytes& signature, const Bytes& data, DWORD index, DWORD cadesType)
{
    return verify(signature, &data, index, cadesType);
}

Verdict verifyDetachedStreamed(
    const Bytes& signature, const Bytes& data, const std::vector<size_t>& parts, DWORD index, DWORD cadesType)
{
    const Api& a = api();
    Verdict v;
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    bool ok = h && a.CryptMsgUpdate(h, signature.data(), static_cast<DWORD>(signature.size()), TRUE);
    size_t at = 0;
    // The extra pass at i == parts.size() sends the rest. Parts beyond the end of the data are
    // never sent. For 10 bytes and {3}, the updates are 3 and then 7; empty data sends no data
    // updates at all.
    for (size_t i = 0; ok && i <= parts.size() && at < data.size(); ++i) {
        const size_t n = i < parts.size() ? std::min(parts[i], data.size() - at) : data.size() - at;
        ok = a.CryptMsgUpdate(h, data.data() + at, static_cast<DWORD>(n), FALSE) != 0;
        at += n;
    }
    ok = ok && a.CryptMsgUpdate(h, nullptr, 0, TRUE);
    CADES_VERIFICATION_PARA cv{};
    cv.dwSize = sizeof cv;
    cv.dwCadesType = cadesType;
    PCADES_VERIFICATION_INFO info = nullptr;
    // The signature is checked only if opening and every update succeeded; index selects the
    // signer.
    v.ok = ok && a.CadesMsgVerifySignature(h, index, &cv, &info);
    v.error = a.GetLastError();
    readInfo(info, v);
    // h is null when opening failed, and then nothing is closed.
    if (h) {
        EXPECT_TRUE(a.CryptMsgClose(h));
    }
    return v;
}

std::string lastErrorText()
{
    const Api& a = api();
    DWORD code = a.GetLastError();
    wchar_t* buf = nullptr;
    // With the allocate flag, the function allocates the buffer itself and stores its address
    // through the pointer, so the cast passes &buf and LocalFree releases it.
    DWORD n =
        a.FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
            nullptr, code, LANG_NEUTRAL_DEFAULT, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string out;
    if (n && buf) {
        // The first call, with no output buffer, measures the UTF-8 length and the second call
        // converts. n excludes the terminator, so out holds no trailing null.
        int len = a.WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(len));
        a.WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), &out[0], len, nullptr, nullptr);
    }
    a.LocalFree(buf);
    return out;
}

} // namespace devcsp::test
