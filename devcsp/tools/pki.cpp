/*
 * Creates GOST 2012 keys and X.509 v3 certificates with OpenSSL, and moves certificates and keys
 * between files and memory. generateKey, readCert and readKey call ensureEngine first so that the
 * GOST algorithms are registered. issue turns a CertRequest into a certificate signed either by
 * its own key (self-signed) or by an issuer's key, with the digest from defaultDigestForKey. The
 * read and write helpers handle PEM files, with DER also accepted when reading certificates.
 * Failures come back as a null or false result, with a message in the error out-parameter where
 * there is one.
 */
#include "pki.h"

#include "internal.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devcsp::pki {
namespace {
// Splits the text on '/' and adds each field=value pair as a UTF-8 entry at the end of the name.
// For example "/C=RU/CN=Иван" gives C "RU" and CN "Иван". An empty part such as the one in
// "/C=RU//CN=x" fails because it has no '='. A trailing '/' ends the loop cleanly, and "/" alone
// yields an empty name. A value cannot contain '/'.
bool parseSubject(const std::string& text, X509_NAME* name, std::string& error)
{
    if (text.empty() || text[0] != '/') {
        error = "subject must look like /C=RU/O=Org/CN=Name";
        return false;
    }
    size_t pos = 1;
    while (pos < text.size()) {
        size_t next = text.find('/', pos);
        std::string part = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? text.size() : next + 1;
        size_t eq = part.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "bad subject component: " + part;
            return false;
        }
        std::string field = part.substr(0, eq), value = part.substr(eq + 1);
        if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()), -1, 0)) {
            error = "bad subject field: " + field;
            return false;
        }
    }
    return true;
}

// The context's issuer is the issuer certificate, or x itself when self-signed, so that
// "keyid:always" can take the issuer's subject key identifier. X509_add_ext stores a copy, which
// is why the local extension is freed.
bool addExt(X509* x, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    bool ok = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    return ok;
}
} // namespace

// Maps "2012-256" or "2012-512" to its NID and always requests parameter set "A". Any other name
// fails before any OpenSSL context is made. The caller owns the returned key.
EVP_PKEY* generateKey(const std::string& alg, std::string& error)
{
    if (!ensureEngine()) {
        error = "the GOST engine could not be loaded";
        return nullptr;
    }
    int nid = alg == "2012-256" ? NID_id_GostR3410_2012_256 : alg == "2012-512" ? NID_id_GostR3410_2012_512 : 0;
    if (!nid) {
        error = "unknown key algorithm " + alg + " (use 2012-256 or 2012-512)";
        return nullptr;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(ctx, &key) <= 0) {
        error = "key generation failed";
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// Signs with issuerKey only when issuerCert is given; otherwise it signs with the new key, so the
// result is self-signed.
X509* issue(const CertRequest& req, EVP_PKEY* key, X509* issuerCert, EVP_PKEY* issuerKey, std::string& error)
{
    EVP_PKEY* signKey = issuerCert ? issuerKey : key;
    const EVP_MD* md = defaultDigestForKey(signKey);
    if (!md) {
        error = "the signing key is not a GOST key";
        return nullptr;
    }
    X509* x = X509_new();
    X509_NAME* name = X509_NAME_new();
    bool ok = x && name && parseSubject(req.subject, name, error);
    unsigned char serial[16];
    ok = ok && RAND_bytes(serial, sizeof serial) == 1;
    // Clearing the top bit keeps the serial positive. Setting the low bit of the first byte keeps
    // that byte nonzero, so the serial stays 16 bytes long; a first byte of 0x80 becomes 0x01.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    ok = ok && bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // Version 2 means X.509 v3. The validity starts notBeforeOffsetDays from now, minus 300
    // seconds, and ends days after that offset day.
    ok = ok && X509_set_version(x, 2) && X509_set_subject_name(x, name) &&
        X509_set_issuer_name(x, issuerCert ? X509_get_subject_name(issuerCert) : name) &&
        X509_time_adj_ex(X509_getm_notBefore(x), static_cast<int>(req.notBeforeOffsetDays), -300, nullptr) &&
        X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(req.notBeforeOffsetDays) + req.days, 0, nullptr) &&
        X509_set_pubkey(x, key);
    if (ok) {
        ok = addExt(x, issuerCert, NID_basic_constraints, req.ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            addExt(x, issuerCert, NID_key_usage,
                req.ca ? "critical,keyCertSign,cRLSign,digitalSignature"
                       : "critical,digitalSignature,nonRepudiation") &&
            addExt(x, issuerCert, NID_subject_key_identifier, "hash") &&
            addExt(x, issuerCert, NID_authority_key_identifier, "keyid:always");
        if (ok && !req.ocspUrl.empty())
            ok = addExt(x, issuerCert, NID_info_access, "OCSP;URI:" + req.ocspUrl);
        if (ok && req.eku == "ocsp")
            ok = addExt(x, issuerCert, NID_ext_key_usage, "OCSPSigning");
        if (ok && req.eku == "tsa")
            ok = addExt(x, issuerCert, NID_ext_key_usage, "critical,timeStamping");
        if (!ok)
            error = "bad certificate extension";
    }
    // Signing runs only if every step above succeeded. The name can be freed afterwards because
    // the setters stored copies. An earlier error message is kept rather than replaced.
    ok = ok && X509_sign(x, signKey, md) > 0;
    X509_NAME_free(name);
    if (!ok) {
        if (error.empty())
            error = "certificate signing failed";
        X509_free(x);
        return nullptr;
    }
    return x;
}

// Tries PEM first, then rewinds the file and tries DER. The error queue is cleared so that a
// failed PEM attempt leaves no stale OpenSSL errors.
X509* readCert(const std::string& path)
{
    ensureEngine();
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (!b)
        return nullptr;
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    if (!x) {
        BIO_reset(b);
        x = d2i_X509_bio(b, nullptr);
    }
    BIO_free(b);
    ERR_clear_error();
    return x;
}

// Reads a PEM private key only; there is no DER fallback here.
EVP_PKEY* readKey(const std::string& path)
{
    if (!ensureEngine())
        return nullptr;
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (!b)
        return nullptr;
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ERR_clear_error();
    return k;
}

bool writeCertPem(const std::string& path, X509* x)
{
    BIO* b = BIO_new_file(path.c_str(), "wb");
    bool ok = b && PEM_write_bio_X509(b, x);
    BIO_free(b);
    return ok;
}

// open's 0600 mode applies only to a newly created file, so fchmod also tightens the mode of an
// existing one before it is truncated and rewritten. BIO_CLOSE makes BIO_free close the
// descriptor.
bool writeKeyPem(const std::string& path, EVP_PKEY* k)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    fchmod(fd, 0600);
    BIO* b = BIO_new_fd(fd, BIO_CLOSE);
    bool ok = b && PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(b);
    return ok;
}
} // namespace devcsp::pki
