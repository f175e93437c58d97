// Private keys of stored certificates and the key handles given to callers.
#include "internal.h"

#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devcsp {

KeyHandle* keyFromHandle(HCRYPTPROV h)
{
    // The handle value is the KeyHandle address; the registry check rejects values never handed
    // out or already released.
    auto* k = reinterpret_cast<KeyHandle*>(static_cast<uintptr_t>(h));
    return isHandle(k, Kind::Key) ? k : nullptr;
}

EvpPkeyPtr loadKeyFor(const CertEntry& e)
{
    if (!ensureEngine())
        return nullptr;
    const std::string path = keyPathFor(e.sha1);
    // O_NOFOLLOW refuses a symbolic link at the key path. The checks below run on this open
    // descriptor, so they apply to the very file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return setError(CRYPT_E_NO_KEY_PROPERTY), nullptr;
    struct stat st { };
    // A key is used only from a regular file owned by the effective user with no group or other
    // permission bits: mode 0600 passes, while 0640 and 0644 fail with CADES_E_KEY_FILE_EXPOSED.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
        close(fd);
        return setError(CADES_E_KEY_FILE_EXPOSED), nullptr;
    }
    // With BIO_CLOSE the BIO owns the descriptor from here on; the descriptor is closed by hand
    // only when the BIO could not be made.
    BioPtr bio(BIO_new_fd(fd, BIO_CLOSE));
    if (!bio) {
        close(fd);
        return setError(NTE_NO_MEMORY), nullptr;
    }
    EvpPkeyPtr k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // A readable key that does not match the certificate is refused like an unreadable one, and
    // the OpenSSL error queue is emptied.
    if (!k || X509_check_private_key(e.x509.get(), k.get()) != 1) {
        ERR_clear_error();
        return setError(NTE_BAD_KEY), nullptr;
    }
    return k;
}
} // namespace devcsp

using namespace devcsp;

extern "C" {
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD /*dwFlags*/, void* /*pvParameters*/,
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey)
{
    // The output is cleared first, so every failure after this point leaves 0 in it.
    if (phCryptProvOrNCryptKey)
        *phCryptProvOrNCryptKey = 0;
    CertCtx* c = certFromHandle(pCert);
    if (!c || !phCryptProvOrNCryptKey)
        return fail(E_INVALIDARG);
    EvpPkeyPtr k = loadKeyFor(*c->entry);
    if (!k)
        return FALSE;
    // The handle owns the key and shares the certificate entry; CryptReleaseContext frees it,
    // which is why pfCallerFreeProvOrNCryptKey is set to TRUE.
    auto* h = new KeyHandle();
    h->pkey = std::move(k);
    h->cert = c->entry;
    registerHandle(h, Kind::Key);
    *phCryptProvOrNCryptKey = reinterpret_cast<uintptr_t>(h);
    if (pdwKeySpec)
        *pdwKeySpec = AT_SIGNATURE;
    if (pfCallerFreeProvOrNCryptKey)
        *pfCallerFreeProvOrNCryptKey = TRUE;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD /*dwFlags*/)
{
    KeyHandle* k = keyFromHandle(hProv);
    if (!k)
        return fail(ERROR_INVALID_HANDLE);
    // The handle is unregistered before delete, so a second release of the same value fails with
    // ERROR_INVALID_HANDLE.
    unregisterHandle(k);
    delete k;
    return TRUE;
}
}
