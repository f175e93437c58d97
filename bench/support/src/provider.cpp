/*
 * Loads a CAdES provider library at run time and signs a file through it. loadProvider resolves
 * each function of the included list into a ProviderApi table and ends the process on any failure.
 * Callers can therefore use every table entry without a null check. signerCertificate and
 * providerSign reach the provider only through that table.
 */
#include "bench_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorbench {

ProviderApi loadProvider(const char* path)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    ProviderApi a{};
// For each name the included list expands, the symbol is looked up in the handle and cast to that
// field's own pointer type.
#define CADES_FN(name)                                                                                                 \
    a.name = reinterpret_cast<decltype(a.name)>(dlsym(h, #name));                                                      \
    if (!a.name) {                                                                                                     \
        std::fprintf(stderr, "%s does not export " #name "\n", path);                                                  \
        std::exit(1);                                                                                                  \
    }
#include "cades_functions.inc"
#undef CADES_FN
    return a;
}

PCCERT_CONTEXT signerCertificate(const ProviderApi& api)
{
    HCERTSTORE s = api.CertOpenSystemStoreW(0, L"My");
    PCCERT_CONTEXT c = nullptr;
    while ((c = api.CertEnumCertificatesInStore(s, c)) != nullptr) {
        // Takes the first certificate with a GOST R 34.10-2012 256-bit key whose encoded issuer
        // and subject have different lengths.
        if (std::strcmp(c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_CP_GOST_R3410_12_256) == 0 &&
            c->pCertInfo->Issuer.cbData != c->pCertInfo->Subject.cbData)
            return c;
    }
    return nullptr;
}

bool providerSign(const ProviderApi& api, const std::string& in, const std::string& out, bool detached)
{
    PCCERT_CONTEXT c = signerCertificate(api);
    if (!c)
        return false;
    Buffer data = readFile(in);
    CRYPT_SIGN_MESSAGE_PARA sp{};
    sp.cbSize = sizeof sp;
    sp.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    sp.pSigningCert = c;
    sp.HashAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_R3411_12_256);
    sp.cMsgCert = 1;
    // The signer's certificate is the single certificate embedded in the message.
    sp.rgpMsgCert = &c;
    CADES_SIGN_PARA cs{};
    cs.dwSize = sizeof cs;
    cs.dwCadesType = CADES_BES;
    CADES_SIGN_MESSAGE_PARA mp{sizeof mp, &sp, &cs};
    const BYTE* pb[] = {data.data.get()};
    DWORD cb[] = {static_cast<DWORD>(data.size)};
    PCRYPT_DATA_BLOB blob = nullptr;
    // detached decides whether the data is left out of the signature; on success blob holds the
    // encoded message until CadesFreeBlob.
    if (!api.CadesSignMessage(&mp, detached, 1, pb, cb, &blob))
        return false;
    writeFile(out, blob->pbData, blob->cbData);
    api.CadesFreeBlob(blob);
    return true;
}

} // namespace quorbench
