// Certificate stores. System stores are folders of DER files below the store
// root ($DEVCSP_STORE_DIR, else ~/.devcsp): "<root>/My", "<root>/Root",
// "<root>/CA", one "<sha1>.cer" per certificate; private keys live in
// "<root>/keys/<sha1>.key" (PEM, mode 0600). Memory and PKCS #7 stores hold
// their certificates in memory only.
#include "internal.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devcsp {
namespace {
// Matches "my", "root" and "ca" in any case and returns their fixed spelling, so "ROOT" becomes
// "Root". Any other name is kept as given only if it has 1 to 64 letters, digits, '_' or '-'.
// Otherwise an empty string is returned, which callers treat as rejection. This way no accepted
// name holds '/' or '.'.
std::string canonicalStoreName(const std::string& name)
{
    std::string lower;
    for (char ch : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    if (lower == "my")
        return "My";
    if (lower == "root")
        return "Root";
    if (lower == "ca")
        return "CA";
    if (name.empty() || name.size() > 64)
        return {};
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-')
            return {};
    return name;
}

// Creates each prefix of path in turn. For "/home/u/.devcsp" it makes "/home", then "/home/u", and
// finally the whole path once find returns npos. Existing directories (EEXIST) are accepted and
// keep their mode.
bool makeDirs(const std::string& path, mode_t mode)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st { };
    // mkdir also reports EEXIST when a plain file holds the name, so the final stat confirms a
    // directory is really there.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads in 8 KiB chunks and retries on EINTR. It stops at end of file, on a read error, or once
// more than 16 MiB have been gathered. It returns true whenever the file opened, so the data may
// be partial.
bool readFile(const std::string& path, Bytes& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
        // 16u << 20 is 16 MiB; the result can exceed this by up to one 8 KiB chunk.
        if (out.size() > (16u << 20))
            break;
    }
    close(fd);
    return true;
}

// Writes to a temporary name in the same directory, suffixed with the process id, then renames it
// over path, so readers see either the old file or the complete new one. The temporary is unlinked
// on any failure.
bool writeFileAtomic(const std::string& path, const uint8_t* p, size_t n, mode_t mode)
{
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    // fsync runs before the rename so the data is on disk before the final name points at it.
    bool ok = done == n && fsync(fd) == 0;
    // close is called first so the descriptor is always closed, even when the write or fsync
    // already failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Loads only names ending in ".cer" that have at least one character before the suffix. The names
// are sorted so enumeration order is stable between opens. A missing directory gives an empty
// list, and unreadable or unparsable files are skipped without error.
std::vector<CertEntryPtr> loadFolder(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* de = readdir(d)) {
            std::string n = de->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cer") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<CertEntryPtr> out;
    for (const auto& n : names) {
        Bytes der;
        if (!readFile(dir + "/" + n, der))
            continue;
        if (auto e = makeEntry(der.data(), der.size()))
            out.push_back(e);
    }
    return out;
}

// Registering the handle is what lets storeFromHandle and the exported functions accept the
// returned pointer.
Store* newStore()
{
    auto* s = new Store();
    registerHandle(s, Kind::Store);
    return s;
}

// Looks for the same entry object first, then for an entry with the same sha1, and returns -1 when
// neither is present.
int findEntry(const Store* s, const CertEntryPtr& e)
{
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (s->entries[i] == e)
            return static_cast<int>(i);
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (s->entries[i]->sha1 == e->sha1)
            return static_cast<int>(i);
    return -1;
}

// Same issuer and serial number: the same certificate for CryptoAPI's add dispositions.
int findSameCert(const Store* s, const CertEntry& e)
{
    // A linear scan that returns the first index whose issuer name and serial number both compare
    // equal.
    for (size_t i = 0; i < s->entries.size(); ++i) {
        X509* x = s->entries[i]->x509.get();
        if (!X509_NAME_cmp(X509_get_issuer_name(x), X509_get_issuer_name(e.x509.get())) &&
            !ASN1_INTEGER_cmp(X509_get0_serialNumber(x), X509_get0_serialNumber(e.x509.get())))
            return static_cast<int>(i);
    }
    return -1;
}
} // namespace

void storeAddRef(Store* s) { s->refs.fetch_add(1); }
// Only the call that drops the last reference frees the store. Unregistering comes before delete
// so a handle lookup can never return the freed pointer.
void storeRelease(Store* s)
{
    if (s->refs.fetch_sub(1) != 1)
        return;
    unregisterHandle(s);
    delete s;
}
// Returns null for any pointer not registered as a Store, including handles of other kinds.
Store* storeFromHandle(HCERTSTORE h) { return isHandle(h, Kind::Store) ? static_cast<Store*>(h) : nullptr; }

// A non-empty DEVCSP_STORE_DIR is used as is. Otherwise the base is HOME, then the passwd entry's
// home directory, then "/tmp", with "/.devcsp" appended; HOME=/home/a gives "/home/a/.devcsp".
std::string storeRoot()
{
    if (const char* d = std::getenv("DEVCSP_STORE_DIR"); d && *d)
        return d;
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty())
        if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            h = pw->pw_dir;
    return (h.empty() ? std::string("/tmp") : h) + "/.devcsp";
}

std::string keyPathFor(const std::string& sha1) { return storeRoot() + "/keys/" + sha1 + ".key"; }

// Reads a system store folder without creating any directories or registering a handle, unlike
// openSystemStore.
std::vector<CertEntryPtr> systemStoreEntries(const std::string& name)
{
    std::string n = canonicalStoreName(name);
    if (n.empty())
        return {};
    return loadFolder(storeRoot() + "/" + n);
}

Store* openSystemStore(const std::string& name)
{
    std::string n = canonicalStoreName(name);
    if (n.empty())
        return setError(ERROR_INVALID_PARAMETER), nullptr;
    std::string dir = storeRoot() + "/" + n;
    // The root and store directories are created with mode 0700 only when they do not exist yet.
    if (!makeDirs(storeRoot(), 0700) || !makeDirs(dir, 0700))
        return setError(ERROR_ACCESS_DENIED), nullptr;
    Store* s = newStore();
    // A non-empty dir is what makes later adds write their certificates to disk.
    s->dir = dir;
    s->entries = loadFolder(dir);
    return s;
}
} // namespace devcsp

using namespace devcsp;

extern "C" {
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY /*hProv*/, LPCWSTR szSubsystemProtocol)
{
    if (!szSubsystemProtocol)
        return setError(ERROR_INVALID_PARAMETER), nullptr;
    return openSystemStore(narrow(szSubsystemProtocol));
}

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD /*dwEncodingType*/, HCRYPTPROV_LEGACY /*hCryptProv*/,
    DWORD dwFlags, const void* pvPara)
{
    // Predefined providers arrive as small integers cast to a pointer, while real strings have
    // addresses above 0xFFFF. Case 2 is memory, 5 is a signed message, and 9 and 10 are system
    // stores.
    auto provider = reinterpret_cast<uintptr_t>(lpszStoreProvider);
    if (provider > 0xFFFF)
        return setError(ERROR_NOT_SUPPORTED), nullptr; // named providers are not offered
    switch (provider) {
    case 2: { // memory
        Store* s = newStore();
        s->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
        return s;
    }
    case 5: { // PKCS #7 signed message
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
        if (!blob || !blob->pbData || blob->cbData == 0)
            return setError(E_INVALIDARG), nullptr;
        auto parsed = parseSigned(blob->pbData, blob->cbData);
        if (!parsed)
            return nullptr;
        Store* s = newStore();
        s->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
        // CMS_get1_certs returns null when the message has no certificates; sk_X509_num then gives
        // -1 and the loop is skipped.
        X509StackPtr certs(CMS_get1_certs(parsed->cms.get()));
        for (int i = 0; i < sk_X509_num(certs.get()); ++i)
            if (auto e = makeEntry(sk_X509_value(certs.get(), i)))
                s->entries.push_back(e);
        return s;
    }
    case 9:
    case 10: {
        if (!pvPara)
            return setError(ERROR_INVALID_PARAMETER), nullptr;
        // Provider 9 takes a narrow string and 10 a wide one, which is converted to UTF-8.
        std::string name =
            provider == 9 ? std::string(static_cast<const char*>(pvPara)) : narrow(static_cast<const wchar_t*>(pvPara));
        Store* s = openSystemStore(name);
        if (s)
            s->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
        return s;
    }
    default:
        return setError(ERROR_NOT_SUPPORTED), nullptr;
    }
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/)
{
    // A null handle is a no-op that succeeds.
    if (!hCertStore)
        return TRUE;
    Store* s = storeFromHandle(hCertStore);
    if (!s)
        return fail(ERROR_INVALID_HANDLE);
    storeRelease(s); // contexts still in use keep the store alive
    return TRUE;
}

// Finds the previous context's entry under the store lock and takes the one after it. It then
// frees the previous context outside the lock, even when nothing follows. A previous context that
// does not belong to this store is rejected before it is freed.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext)
{
    Store* s = storeFromHandle(hCertStore);
    if (!s)
        return setError(ERROR_INVALID_HANDLE), nullptr;
    CertEntryPtr next;
    {
        std::lock_guard<std::mutex> l(s->mu);
        int start = 0;
        if (pPrevCertContext) {
            CertCtx* prev = certFromHandle(pPrevCertContext);
            if (!prev || prev->store != s)
                return setError(E_INVALIDARG), nullptr;
            int at = findEntry(s, prev->entry);
            // If the previous entry is gone from the store, start moves past the end and
            // enumeration stops.
            start = at < 0 ? static_cast<int>(s->entries.size()) : at + 1;
        }
        if (start < static_cast<int>(s->entries.size()))
            next = s->entries[static_cast<size_t>(start)];
    }
    if (pPrevCertContext)
        CertFreeCertificateContext(pPrevCertContext);
    if (!next)
        return setError(CRYPT_E_NOT_FOUND), nullptr;
    return newContext(next, s);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD /*dwCertEncodingType*/, DWORD /*dwFindFlags*/,
    DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    // Like enumeration, every early failure still consumes the caller's previous context.
    if (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH) {
        if (pPrevCertContext)
            CertFreeCertificateContext(pPrevCertContext);
        return setError(ERROR_NOT_SUPPORTED), nullptr;
    }
    const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
    if (dwFindType == CERT_FIND_SHA1_HASH && (!hash || !hash->pbData || hash->cbData != 20)) {
        if (pPrevCertContext)
            CertFreeCertificateContext(pPrevCertContext);
        return setError(E_INVALIDARG), nullptr;
    }
    // The 20 hash bytes are turned into 40 lowercase hex digits (a byte 0xA5 gives "a5") to
    // compare with each entry's sha1 string.
    std::string want;
    if (hash && dwFindType == CERT_FIND_SHA1_HASH) {
        static const char* d = "0123456789abcdef";
        for (DWORD i = 0; i < hash->cbData; ++i) {
            want.push_back(d[hash->pbData[i] >> 4]);
            want.push_back(d[hash->pbData[i] & 15]);
        }
    }
    // Each enumeration call frees the context passed to it, so the loop hands ownership along.
    // CERT_FIND_ANY leaves want empty and returns the next certificate.
    PCCERT_CONTEXT c = pPrevCertContext;
    while ((c = CertEnumCertificatesInStore(hCertStore, c)) != nullptr)
        if (want.empty() || certFromHandle(c)->entry->sha1 == want)
            return c;
    return nullptr;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD /*dwCertEncodingType*/, const BYTE* pbCertEncoded,
    DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext)
{
    if (ppCertContext)
        *ppCertContext = nullptr;
    Store* s = storeFromHandle(hCertStore);
    if (!s)
        return fail(ERROR_INVALID_HANDLE);
    // Dispositions outside the numeric range from CERT_STORE_ADD_NEW to
    // CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES are rejected.
    if (dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        return fail(E_INVALIDARG);
    CertEntryPtr e = makeEntry(pbCertEncoded, cbCertEncoded);
    if (!e)
        return fail(CRYPT_E_ASN1_BADTAG);
    // Parsing comes first, so a bad encoding is reported even for a read-only store.
    if (s->readOnly)
        return fail(ERROR_ACCESS_DENIED);
    CertEntryPtr result;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Two certificates count as the same when issuer and serial number match, even if their
        // bytes and sha1 differ.
        int same = findSameCert(s, *e);
        CertEntryPtr old = same >= 0 ? s->entries[static_cast<size_t>(same)] : nullptr;
        bool replace = false, add = false;
        switch (dwAddDisposition) {
        case CERT_STORE_ADD_NEW:
            if (old)
                return fail(CRYPT_E_EXISTS);
            add = true;
            break;
        case CERT_STORE_ADD_USE_EXISTING:
            if (old)
                result = old;
            else
                add = true;
            break;
        case CERT_STORE_ADD_REPLACE_EXISTING:
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
            replace = old != nullptr;
            add = !old;
            break;
        case CERT_STORE_ADD_ALWAYS:
            // The certificate is added unless the matching one has the same sha1. A certificate
            // with the same issuer and serial but different bytes is added next to the old one.
            add = !old || old->sha1 != e->sha1;
            break;
        // Any other in-range disposition is handled as "newer". The new certificate must have a
        // strictly later notBefore than the matching one, or the call fails with CRYPT_E_EXISTS.
        default: { // newer
            if (old && ASN1_TIME_compare(X509_get0_notBefore(e->x509.get()), X509_get0_notBefore(old->x509.get())) <= 0)
                return fail(CRYPT_E_EXISTS);
            replace = old != nullptr;
            add = !old;
        }
        }
        if (dwAddDisposition == CERT_STORE_ADD_ALWAYS && !add)
            result = old;
        if (replace || add) {
            // The file is written before memory is updated, so a failed write leaves the store
            // unchanged. The old file is unlinked only when its sha1, and so its name, differs.
            if (!s->dir.empty()) {
                if (!writeFileAtomic(s->dir + "/" + e->sha1 + ".cer", e->der.data(), e->der.size(), 0644))
                    return fail(ERROR_ACCESS_DENIED);
                if (replace && old->sha1 != e->sha1)
                    unlink((s->dir + "/" + old->sha1 + ".cer").c_str());
            }
            // Replacing keeps the entry at its old position, so enumeration order does not change.
            if (replace)
                s->entries[static_cast<size_t>(same)] = e;
            else
                s->entries.push_back(e);
            result = e;
        }
    }
    // The returned context refers to whichever entry the store now holds, which may be the
    // existing one.
    if (ppCertContext)
        *ppCertContext = newContext(result, s);
    return TRUE;
}
}
