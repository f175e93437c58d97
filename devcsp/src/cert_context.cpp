// Certificate contexts: decoded certificate entries shared by stores, and the
// reference-counted CERT_CONTEXT handles given to callers.
#include "der.h"
#include "internal.h"

#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace devcsp {

namespace {
// Lowercase hex, two characters per byte with the high nibble first. For example, 0xA7 becomes
// "a7".
std::string hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

// Adapts encodeDer to the provider's Bytes type. f is an i2d-style call that takes the output
// pointer.
template <typename F>
Bytes encode(F f)
{
    return encodeDer<Bytes>(f);
}

// Returns the dotted numeric form, because flag 1 rules out short names. OBJ_obj2txt returns the
// full length, so n of 128 or more means the text was cut, and an empty string is returned
// instead.
std::string oidText(const ASN1_OBJECT* o)
{
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

// out.pszObjId and out.Parameters point into oid and params. Those must belong to the same
// long-lived object as out and must not change after this call.
void fillAlgorithm(const X509_ALGOR* a, std::string& oid, Bytes& params, CRYPT_ALGORITHM_IDENTIFIER& out)
{
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, a);
    oid = obj ? oidText(obj) : std::string();
    // Parameters are DER-encoded only when present. Absent parameters leave Parameters as {0,
    // nullptr}.
    if (ptype != V_ASN1_UNDEF && pval) {
        Asn1TypePtr t(ASN1_TYPE_new());
        if (t && ASN1_TYPE_set1(t.get(), ptype, pval))
            params = encode([&](unsigned char** b) { return i2d_ASN1_TYPE(t.get(), b); });
    }
    out.pszObjId = const_cast<char*>(oid.c_str());
    out.Parameters.cbData = static_cast<DWORD>(params.size());
    out.Parameters.pbData = params.empty() ? nullptr : params.data();
}
} // namespace

Bytes serialLittleEndian(const X509* x)
{
    // The content octets of the DER integer, sign byte included (the library's
    // ASN1_INTEGER holds the magnitude only), least significant first.
    Bytes enc = encode([&](unsigned char** b) { return i2d_ASN1_INTEGER(X509_get0_serialNumber(x), b); });
    der::Tlv t;
    // Only the header is needed: t.len is the length of the content octets, which sit at the end
    // of enc. A failed read gives an empty serial.
    if (!der::read(enc.data(), enc.size(), 0, t))
        return {};
    // Reversing the last t.len bytes yields the content octets least significant first. For
    // example, serial 0x0100 encodes as 02 02 01 00 and gives {00, 01}; serial 0x80 encodes as 02
    // 02 00 80 and gives {80, 00}.
    return Bytes(enc.rbegin(), enc.rbegin() + static_cast<long>(t.len));
}

CertEntryPtr makeEntry(const uint8_t* der, size_t len)
{
    // The upper bound keeps len within the long that d2i_X509 takes.
    if (!der || len == 0 || len > 0x7FFFFFFF)
        return nullptr;
    ensureEngine(); // GOST public keys are decoded while the certificate is parsed
    const unsigned char* p = der;
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(len)));
    if (!x) {
        // The error queue is cleared so this parse failure does not show up in a later, unrelated
        // error check.
        ERR_clear_error();
        return nullptr;
    }
    auto e = std::make_shared<CertEntry>();
    e->x509 = std::move(x);
    // d2i_X509 has advanced p to just past the certificate, so any bytes after it are left out.
    e->der.assign(der, p); // exactly the certificate, without trailing bytes
    uint8_t md[SHA_DIGEST_LENGTH];
    // The thumbprint is the SHA-1 of the stored DER, kept as 40 lowercase hex characters.
    SHA1(e->der.data(), e->der.size(), md);
    e->sha1 = hex(md, sizeof md);
    return e;
}

// The certificate is re-encoded and parsed again, so the entry owns its own X509 and DER and does
// not keep x.
CertEntryPtr makeEntry(X509* x)
{
    if (!x)
        return nullptr;
    Bytes der = encode([&](unsigned char** b) { return i2d_X509(x, b); });
    return makeEntry(der.data(), der.size());
}

// The CERT_INFO fields point into buffers owned by the new CertCtx and into the shared entry's
// DER. The entry's shared_ptr keeps that DER alive as long as the context exists.
PCCERT_CONTEXT newContext(const CertEntryPtr& e, Store* store)
{
    if (!e)
        return nullptr;
    auto* c = new CertCtx();
    c->entry = e;
    c->store = store;
    // The store reference is held for the life of the context and dropped in releaseContext.
    if (store)
        storeAddRef(store);
    X509* x = e->x509.get();
    CERT_INFO& ci = c->info;
    // X509_get_version is zero-based, so a v3 certificate gives 2.
    ci.dwVersion = static_cast<DWORD>(X509_get_version(x));
    c->serialLE = serialLittleEndian(x);
    ci.SerialNumber.cbData = static_cast<DWORD>(c->serialLE.size());
    ci.SerialNumber.pbData = c->serialLE.empty() ? nullptr : c->serialLE.data();
    fillAlgorithm(X509_get0_tbs_sigalg(x), c->sigOid, c->sigParams, ci.SignatureAlgorithm);
    c->issuer = encode([&](unsigned char** b) { return i2d_X509_NAME(X509_get_issuer_name(x), b); });
    c->subject = encode([&](unsigned char** b) { return i2d_X509_NAME(X509_get_subject_name(x), b); });
    ci.Issuer = {static_cast<DWORD>(c->issuer.size()), c->issuer.data()};
    ci.Subject = {static_cast<DWORD>(c->subject.size()), c->subject.data()};
    ci.NotBefore = asn1TimeToFileTime(X509_get0_notBefore(x));
    ci.NotAfter = asn1TimeToFileTime(X509_get0_notAfter(x));
    X509_PUBKEY* pk = X509_get_X509_PUBKEY(x);
    X509_ALGOR* kalg = nullptr;
    const unsigned char* kbits = nullptr;
    int klen = 0;
    // If the key cannot be read, SubjectPublicKeyInfo keeps its zero defaults.
    if (pk && X509_PUBKEY_get0_param(nullptr, &kbits, &klen, &kalg, pk)) {
        fillAlgorithm(kalg, c->keyOid, c->keyParams, ci.SubjectPublicKeyInfo.Algorithm);
        c->keyBits.assign(kbits, kbits + klen);
        ci.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(c->keyBits.size());
        ci.SubjectPublicKeyInfo.PublicKey.pbData = c->keyBits.data();
    }
    c->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c->pub.pbCertEncoded = e->der.data();
    c->pub.cbCertEncoded = static_cast<DWORD>(e->der.size());
    c->pub.pCertInfo = &c->info;
    c->pub.hCertStore = store;
    // Registering the handle is what lets certFromHandle accept this pointer later.
    registerHandle(&c->pub, Kind::Cert);
    return &c->pub;
}

CertCtx* certFromHandle(PCCERT_CONTEXT h)
{
    if (!isHandle(h, Kind::Cert))
        return nullptr;
    // The cast from &pub back to CertCtx requires pub to be at the start of CertCtx.
    return reinterpret_cast<CertCtx*>(const_cast<CERT_CONTEXT*>(h));
}

void releaseContext(CertCtx* c)
{
    // fetch_sub returns the previous count, so only the release that takes the count from 1 to 0
    // frees the context.
    if (c->refs.fetch_sub(1) != 1)
        return;
    // The handle is unregistered before deletion, so later lookups of this pointer fail instead of
    // reaching freed memory.
    unregisterHandle(&c->pub);
    if (c->store)
        storeRelease(c->store);
    delete c;
}

namespace {
// Common attributes get fixed short names, and a few OIDs get named labels. Anything else is
// returned as dotted OID text stored in buf, so the result is valid only while buf lives.
const char* shortName(int nid, const ASN1_OBJECT* obj, std::string& buf)
{
    switch (nid) {
    case NID_commonName:
        return "CN";
    case NID_organizationName:
        return "O";
    case NID_organizationalUnitName:
        return "OU";
    case NID_countryName:
        return "C";
    case NID_localityName:
        return "L";
    case NID_stateOrProvinceName:
        return "S";
    case NID_streetAddress:
        return "STREET";
    case NID_pkcs9_emailAddress:
        return "E";
    case NID_title:
        return "T";
    case NID_givenName:
        return "G";
    case NID_surname:
        return "SN";
    case NID_serialNumber:
        return "SERIALNUMBER";
    case NID_domainComponent:
        return "DC";
    default:
        break;
    }
    buf = oidText(obj);
    if (buf == "1.2.643.100.1")
        return "OGRN";
    if (buf == "1.2.643.100.3")
        return "SNILS";
    if (buf == "1.2.643.3.131.1.1")
        return "INN";
    if (buf == "1.2.643.100.4")
        return "INNLE";
    if (buf == "1.2.643.100.5")
        return "OGRNIP";
    return buf.c_str();
}

std::string valueText(const ASN1_STRING* s)
{
    unsigned char* raw = nullptr;
    // A negative return means the conversion failed, and the value becomes an empty string.
    int n = ASN1_STRING_to_UTF8(&raw, s);
    OpensslBufferPtr u(raw);
    std::string v;
    if (n >= 0)
        v.assign(reinterpret_cast<char*>(u.get()), static_cast<size_t>(n));
    return v;
}

std::string quoted(const std::string& v)
{
    // The value is quoted when it is empty, has a space at either end, or contains a separator or
    // special character.
    bool need = v.empty() || v.front() == ' ' || v.back() == ' ' || v.find_first_of(",+=\"\n<>#;") != std::string::npos;
    if (!need)
        return v;
    std::string out = "\"";
    for (char ch : v) {
        // Embedded double quotes are doubled inside the quotes. For example, a"b becomes "a""b".
        if (ch == '"')
            out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

std::string x500Text(const X509_NAME* name, DWORD format)
{
    int n = X509_NAME_entry_count(name);
    bool reverse = (format & CERT_NAME_STR_REVERSE_FLAG) != 0;
    // The low 16 bits select the output style. Flags such as reverse order sit above them.
    DWORD type = format & 0xFFFF;
    std::string out;
    int lastSet = -1;
    for (int k = 0; k < n; ++k) {
        int i = reverse ? n - 1 - k : k;
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        int set = X509_NAME_ENTRY_set(e);
        // Entries sharing one set number belong to a single multi-valued RDN and are joined with "
        // + ". Different RDNs are joined with ", ".
        if (k > 0)
            out += (set == lastSet) ? " + " : ", ";
        lastSet = set;
        std::string buf;
        // The OID style prefixes the dotted OID, the simple style writes values only, and every
        // other style uses the short names.
        if (type == CERT_OID_NAME_STR)
            out += oidText(obj) + "=";
        else if (type != CERT_SIMPLE_NAME_STR)
            out += std::string(shortName(OBJ_obj2nid(obj), obj, buf)) + "=";
        out += quoted(valueText(X509_NAME_ENTRY_get_data(e)));
    }
    return out;
}

std::string attrText(const X509_NAME* name, const char* oid)
{
    Asn1ObjectPtr want(OBJ_txt2obj(oid, 1));
    std::string v;
    if (want) {
        int i = X509_NAME_get_index_by_OBJ(name, want.get(), -1);
        if (i >= 0)
            v = valueText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    }
    // This runs on every path, because OBJ_txt2obj leaves errors on the queue for text it cannot
    // parse.
    ERR_clear_error();
    return v;
}

bool nameString(PCCERT_CONTEXT h, DWORD dwType, DWORD dwFlags, void* pvTypePara, std::string& out)
{
    CertCtx* c = certFromHandle(h);
    if (!c)
        return fail(ERROR_INVALID_PARAMETER);
    X509* x = c->entry->x509.get();
    const X509_NAME* name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x) : X509_get_subject_name(x);
    switch (dwType) {
    case CERT_NAME_RDN_TYPE: {
        // Without a format argument, the X.500 style is used.
        DWORD format = pvTypePara ? *static_cast<DWORD*>(pvTypePara) : CERT_X500_NAME_STR;
        out = x500Text(name, format);
        return true;
    }
    case CERT_NAME_ATTR_TYPE:
        if (!pvTypePara)
            return fail(ERROR_INVALID_PARAMETER);
        out = attrText(name, static_cast<const char*>(pvTypePara));
        return true;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        // Returns the first non-empty value among common name, organizational unit, organization
        // and email. If all are absent, the result is empty and the call still succeeds.
        for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
            out = attrText(name, oid);
            if (!out.empty())
                break;
        }
        return true;
    default:
        return fail(ERROR_NOT_SUPPORTED);
    }
}
} // namespace
} // namespace devcsp

using namespace devcsp;

extern "C" {
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext)
{
    CertCtx* c = certFromHandle(pCertContext);
    // A null input returns null without setting an error, while an unknown non-null pointer does
    // set one.
    if (!c) {
        if (pCertContext)
            setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The same pointer is returned. Each duplicate needs its own CertFreeCertificateContext.
    c->refs.fetch_add(1);
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    // Freeing null succeeds and does nothing.
    if (!pCertContext)
        return TRUE;
    CertCtx* c = certFromHandle(pCertContext);
    if (!c)
        return fail(ERROR_INVALID_PARAMETER);
    releaseContext(c);
    return TRUE;
}

DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
    LPSTR pszNameString, DWORD cchNameString)
{
    std::string s;
    if (!nameString(pCertContext, dwType, dwFlags, pvTypePara, s))
        return 0;
    // The count includes the terminator. A null buffer or zero size turns the call into a size
    // query, and failure returns 0.
    DWORD need = static_cast<DWORD>(s.size() + 1);
    if (!pszNameString || cchNameString == 0)
        return need;
    // Output is truncated to fit. For example, "CN=A" with room for 3 writes "CN" plus the
    // terminator and returns 3.
    DWORD n = std::min<DWORD>(need - 1, cchNameString - 1);
    std::memcpy(pszNameString, s.data(), n);
    pszNameString[n] = 0;
    return n + 1;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
    LPWSTR pszNameString, DWORD cchNameString)
{
    std::string s;
    if (!nameString(pCertContext, dwType, dwFlags, pvTypePara, s))
        return 0;
    // wn is the UTF-8 name's length in wide characters. Sizes and truncation below count wide
    // characters, not bytes.
    int wn = s.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(wn), L'\0');
    if (wn > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], wn);
    DWORD need = static_cast<DWORD>(w.size() + 1);
    if (!pszNameString || cchNameString == 0)
        return need;
    DWORD n = std::min<DWORD>(need - 1, cchNameString - 1);
    std::memcpy(pszNameString, w.data(), n * sizeof(wchar_t));
    pszNameString[n] = 0;
    return n + 1;
}
}
