// certmgr: certificate tool of the development CAdES provider.
//
// The store lives in $DEVCSP_STORE_DIR, or ~/.devcsp when that is not set:
// <root>/My, <root>/Root, <root>/CA hold one "<sha1>.cer" (DER) per
// certificate; <root>/keys/<sha1>.key holds the private key of a certificate
// (PEM PKCS #8, mode 0600, folder 0700).
//
// Usage:
//   certmgr [--store-dir DIR] <command> [options]
//
//   create --subject /C=RU/O=Org/CN=Name --out-cert C.pem --out-key K.pem
//          [--alg 2012-256|2012-512] [--ca] [--issuer-cert IC.pem --issuer-key IK.pem]
//          [--ocsp http://127.0.0.1:PORT] [--eku ocsp|tsa] [--days N] [--not-before-days N]
//       Makes a key and a certificate (self-signed without --issuer-*). --ocsp puts
//       the OCSP address into the authority information access; --eku adds
//       OCSPSigning or (critical) timeStamping. Subjects are UTF-8 (Cyrillic allowed).
//   test-pki --dir D [--ocsp URL] [--install]
//       Makes a whole test PKI in D: root.pem/root.key (root CA), ca.pem/ca.key
//       (intermediate CA), user256.pem/.key and user512.pem/.key (end entities
//       issued by the intermediate, GOST 2012-256 and 2012-512, Cyrillic names,
//       AIA OCSP URL when --ocsp is given), self.pem/.key (self-signed end entity),
//       ocsp.pem/.key (OCSP responder signed by the intermediate), tsa.pem/.key
//       (time-stamp unit signed by the root). --install puts root.pem into Root,
//       ca.pem into CA and the end entities with their keys into My.
//   install --cert C.pem [--key K.pem] [--store My|Root|CA]   (default My)
//   list [--store My|Root|CA]                                 (default My)
//   export --sha1 HEX --out C.pem [--der] [--key-out K.pem] [--store S]
//   delete --sha1 HEX [--store S]      (the key goes too once no store holds the certificate)
//
// Exit status: 0 on success, 1 on failure (with a message on stderr), 2 on bad usage.
#include "internal.h"
#include "pki.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace devcsp;

namespace {
using Args = std::map<std::string, std::string>;

// Printed to stderr by usage on bad input, and to stdout for help.
const char* const kUsage = "usage: certmgr [--store-dir DIR] COMMAND [options]\n"
                           "  create --subject /C=RU/O=Org/CN=Name --out-cert C.pem --out-key K.pem\n"
                           "         [--alg 2012-256|2012-512] [--ca] [--issuer-cert IC.pem --issuer-key IK.pem]\n"
                           "         [--ocsp URL] [--eku ocsp|tsa] [--days N] [--not-before-days N]\n"
                           "  test-pki --dir D [--ocsp URL] [--install]\n"
                           "  install --cert C.pem [--key K.pem] [--store My|Root|CA]\n"
                           "  list [--store My|Root|CA]\n"
                           "  export --sha1 HEX --out C.pem [--der] [--key-out K.pem] [--store S]\n"
                           "  delete --sha1 HEX [--store S]\n"
                           "The store is $DEVCSP_STORE_DIR, else ~/.devcsp (--store-dir sets it).\n"
                           "Example: certmgr --store-dir /tmp/store test-pki --dir /tmp/pki --install && certmgr "
                           "--store-dir /tmp/store list\n";

// Returns 2, the bad-usage exit status, so callers can return its result directly.
int usage()
{
    std::cerr << kUsage;
    return 2;
}

// Every token must start with "--". The three names in flags take no value and are stored as "1".
// Any other option consumes the next argument as its value, even one starting with "--". A
// repeated option keeps its last value. For example "--ca --days 30" gives
// {"--ca":"1","--days":"30"}. A bare word or a trailing option with no value returns false, and
// main turns that into exit 2.
bool parseArgs(int argc, char** argv, int from, Args& a)
{
    static const char* flags[] = {"--ca", "--der", "--install"};
    for (int i = from; i < argc; ++i) {
        std::string k = argv[i];
        if (k.rfind("--", 0) != 0)
            return false;
        bool isFlag = false;
        for (const char* f : flags)
            isFlag = isFlag || k == f;
        if (isFlag) {
            a[k] = "1";
            continue;
        }
        if (i + 1 >= argc)
            return false;
        a[k] = argv[++i];
    }
    return true;
}

// Returns def only when the key is absent; an option given an empty value returns the empty
// string.
std::string get(const Args& a, const std::string& k, const std::string& def = "")
{
    auto it = a.find(k);
    return it == a.end() ? def : it->second;
}

int failMsg(const std::string& m)
{
    std::cerr << "certmgr: " << m << "\n";
    return 1;
}

// Owns a certificate and its key, freeing both on destruction. A half-built pair, such as a key
// whose certificate failed to issue, is therefore still released.
struct Made {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Made()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// A null issuer makes a self-signed certificate. On failure err holds pki's message, and any
// generated key stays in out until out is destroyed.
bool make(Made& out, const pki::CertRequest& r, const std::string& alg, const Made* issuer, std::string& err)
{
    out.key = pki::generateKey(alg, err);
    if (!out.key)
        return false;
    out.cert = pki::issue(r, out.key, issuer ? issuer->cert : nullptr, issuer ? issuer->key : nullptr, err);
    return out.cert != nullptr;
}

// The key file is written only after the certificate file succeeds.
bool save(const Made& m, const std::string& certPath, const std::string& keyPath)
{
    return pki::writeCertPem(certPath, m.cert) && pki::writeKeyPem(keyPath, m.key);
}

// Returns an empty string when makeEntry rejects the certificate.
std::string sha1Of(X509* x)
{
    CertEntryPtr e = makeEntry(x);
    return e ? e->sha1 : std::string();
}

// The steps run in order: parse the certificate, confirm the key matches it (1 from
// X509_check_private_key), add or replace it in the store, then write the key under keys/. Each
// failure sets err through the comma expression and returns false. If writing the key fails, the
// certificate stays installed.
bool installCert(X509* x, EVP_PKEY* key, const std::string& store, std::string& err)
{
    CertEntryPtr e = makeEntry(x);
    if (!e)
        return err = "not a certificate", false;
    if (key && X509_check_private_key(x, key) != 1)
        return err = "the key does not belong to the certificate", false;
    HCERTSTORE s = openSystemStore(store);
    if (!s)
        return err = "cannot open store " + store + " in " + storeRoot(), false;
    PCCERT_CONTEXT added = nullptr;
    BOOL ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, e->der.data(),
        static_cast<DWORD>(e->der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    CertFreeCertificateContext(added);
    CertCloseStore(s, 0);
    if (!ok)
        return err = "cannot write to store " + store, false;
    if (key) {
        std::string dir = storeRoot() + "/keys";
        // mkdir fails harmlessly when the folder exists; chmod then forces 0700 even on an
        // existing folder.
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
        if (!pki::writeKeyPem(keyPathFor(e->sha1), key))
            return err = "cannot write the key file", false;
    }
    return true;
}

// Gives the serial as hex digits, with no "0x" (the caller adds it), or an empty string if
// conversion fails.
std::string serialText(X509* x)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char* h = bn ? BN_bn2hex(bn) : nullptr;
    std::string s = h ? h : "";
    OPENSSL_free(h);
    BN_free(bn);
    return s;
}

// Flags 0 select the subject and CERT_NAME_ISSUER_FLAG the issuer. The zeroed 4096-byte buffer
// yields an empty string if nothing is written, and longer names are cut to fit.
std::string nameText(PCCERT_CONTEXT c, DWORD flags)
{
    DWORD fmt = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    char buf[4096] = {0};
    CertGetNameStringA(c, CERT_NAME_RDN_TYPE, flags, &fmt, buf, sizeof buf);
    return buf;
}

// The defaults are 365 days, a zero start offset and 2012-256 keys. A non-numeric --days parses to
// 0 and is rejected as bad usage. Prints the new certificate's SHA1 on success.
int cmdCreate(const Args& a)
{
    pki::CertRequest r;
    r.subject = get(a, "--subject");
    r.ca = a.count("--ca") > 0;
    r.days = std::atoi(get(a, "--days", "365").c_str());
    // May be negative. For example, --not-before-days -10 with --days 30 gives validity from about
    // 10 days ago to 20 days ahead.
    r.notBeforeOffsetDays = std::atol(get(a, "--not-before-days", "0").c_str());
    r.ocspUrl = get(a, "--ocsp");
    r.eku = get(a, "--eku");
    std::string outCert = get(a, "--out-cert"), outKey = get(a, "--out-key");
    if (r.subject.empty() || outCert.empty() || outKey.empty() || r.days <= 0)
        return usage();
    Made issuer;
    // Only --issuer-cert switches to issuer mode. Without --issuer-key, readKey gets an empty path
    // and the read fails.
    bool haveIssuer = a.count("--issuer-cert") > 0;
    if (haveIssuer) {
        issuer.cert = pki::readCert(get(a, "--issuer-cert"));
        issuer.key = pki::readKey(get(a, "--issuer-key"));
        if (!issuer.cert || !issuer.key)
            return failMsg("cannot read the issuer certificate or key");
    }
    Made m;
    std::string err;
    if (!make(m, r, get(a, "--alg", "2012-256"), haveIssuer ? &issuer : nullptr, err))
        return failMsg(err);
    if (!save(m, outCert, outKey))
        return failMsg("cannot write " + outCert + " or " + outKey);
    std::cout << sha1Of(m.cert) << "\n";
    return 0;
}

// The order matters: the root must exist before the intermediate, the intermediate before the end
// entities and the OCSP signer, and the TSA is signed by the root.
int cmdTestPki(const Args& a)
{
    std::string dir = get(a, "--dir");
    if (dir.empty())
        return usage();
    // A failure here, such as the folder already existing, is ignored; a real problem surfaces
    // when saving.
    mkdir(dir.c_str(), 0700);
    std::string ocsp = get(a, "--ocsp"), err;
    Made root, ca, u256, u512, self, ocspSigner, tsa;
    pki::CertRequest r;
    r.ca = true;
    r.days = 3650;
    r.subject = "/C=RU/O=Quor Test/CN=Quor Test Root CA";
    if (!make(root, r, "2012-256", nullptr, err))
        return failMsg(err);
    r.subject = "/C=RU/O=Quor Test/CN=Quor Test Intermediate CA";
    // Set only after the root is made, so the intermediate carries the OCSP address and the root
    // does not. ee reuses the address for both user certificates.
    r.ocspUrl = ocsp;
    if (!make(ca, r, "2012-256", &root, err))
        return failMsg(err);
    pki::CertRequest ee;
    ee.ocspUrl = ocsp;
    ee.subject = "/C=RU/L=Москва/O=ООО Ромашка/CN=Иванов Иван Иванович";
    if (!make(u256, ee, "2012-256", &ca, err))
        return failMsg(err);
    ee.subject = "/C=RU/O=ООО Ромашка/CN=Петров Пётр 512";
    if (!make(u512, ee, "2012-512", &ca, err))
        return failMsg(err);
    pki::CertRequest se;
    se.subject = "/C=RU/CN=Self Signed User";
    if (!make(self, se, "2012-256", nullptr, err))
        return failMsg(err);
    pki::CertRequest oc;
    oc.subject = "/C=RU/O=Quor Test/CN=Quor Test OCSP";
    oc.eku = "ocsp";
    if (!make(ocspSigner, oc, "2012-256", &ca, err))
        return failMsg(err);
    pki::CertRequest ts;
    ts.subject = "/C=RU/O=Quor Test/CN=Quor Test TSA";
    ts.eku = "tsa";
    if (!make(tsa, ts, "2012-256", &root, err))
        return failMsg(err);
    // Pairs each base name with its material; the same table drives both saving and the printed
    // name/SHA1 list.
    const std::pair<const char*, Made*> files[] = {{"root", &root}, {"ca", &ca}, {"user256", &u256}, {"user512", &u512},
        {"self", &self}, {"ocsp", &ocspSigner}, {"tsa", &tsa}};
    for (const auto& f : files)
        if (!save(*f.second, dir + "/" + f.first + ".pem", dir + "/" + f.first + ".key"))
            return failMsg("cannot write into " + dir);
    // Only root, ca and the three end entities are installed, not the OCSP or TSA certificates.
    // The chain stops at the first failure, and earlier installs remain.
    if (a.count("--install")) {
        bool ok = installCert(root.cert, nullptr, "Root", err) && installCert(ca.cert, nullptr, "CA", err) &&
            installCert(u256.cert, u256.key, "My", err) && installCert(u512.cert, u512.key, "My", err) &&
            installCert(self.cert, self.key, "My", err);
        if (!ok)
            return failMsg(err);
    }
    for (const auto& f : files)
        std::cout << f.first << " " << sha1Of(f.second->cert) << "\n";
    return 0;
}

// The key is optional and read only when --key is present. Both objects are freed on every path
// after the certificate is read. The SHA1 is printed only after a successful install.
int cmdInstall(const Args& a)
{
    std::string certPath = get(a, "--cert");
    if (certPath.empty())
        return usage();
    X509* x = pki::readCert(certPath);
    if (!x)
        return failMsg("cannot read certificate " + certPath);
    EVP_PKEY* k = nullptr;
    if (a.count("--key") && !(k = pki::readKey(get(a, "--key")))) {
        X509_free(x);
        return failMsg("cannot read key " + get(a, "--key"));
    }
    std::string err;
    bool ok = installCert(x, k, get(a, "--store", "My"), err);
    if (ok)
        std::cout << sha1Of(x) << "\n";
    X509_free(x);
    EVP_PKEY_free(k);
    return ok ? 0 : failMsg(err);
}

// "present" only means a key file exists for that SHA1; it does not check that the key loads or
// matches. An empty store still exits 0.
int cmdList(const Args& a)
{
    std::string store = get(a, "--store", "My");
    HCERTSTORE s = openSystemStore(store);
    if (!s)
        return failMsg("cannot open store " + store);
    int n = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s, c)) != nullptr;) {
        CertCtx* cc = certFromHandle(c);
        X509* x = cc->entry->x509.get();
        bool hasKey = access(keyPathFor(cc->entry->sha1).c_str(), F_OK) == 0;
        std::cout << ++n << ". SHA1: " << cc->entry->sha1 << "\n   Serial: 0x" << serialText(x)
                  << "\n   Subject: " << nameText(c, 0) << "\n   Issuer: " << nameText(c, CERT_NAME_ISSUER_FLAG)
                  << "\n   Key: " << (hasKey ? "present" : "none") << "\n";
    }
    CertCloseStore(s, 0);
    if (n == 0)
        std::cout << "store " << store << " is empty\n";
    return 0;
}

// A linear search using exact, case-sensitive string comparison of the SHA1.
CertEntryPtr findInStore(const std::string& store, const std::string& sha1)
{
    for (auto& e : systemStoreEntries(store))
        if (e->sha1 == sha1)
            return e;
    return nullptr;
}

// With --der the stored encoded bytes are written as they are; otherwise the certificate is
// written as PEM. If --key-out fails, the certificate file already written stays on disk and the
// exit status is 1.
int cmdExport(const Args& a)
{
    std::string store = get(a, "--store", "My"), sha1 = get(a, "--sha1"), out = get(a, "--out");
    if (sha1.empty() || out.empty())
        return usage();
    CertEntryPtr e = findInStore(store, sha1);
    if (!e)
        return failMsg("no certificate " + sha1 + " in store " + store);
    bool ok;
    if (a.count("--der")) {
        FILE* f = std::fopen(out.c_str(), "wb");
        ok = f && std::fwrite(e->der.data(), 1, e->der.size(), f) == e->der.size();
        if (f)
            ok = std::fclose(f) == 0 && ok;
    } else {
        ok = pki::writeCertPem(out, e->x509.get());
    }
    if (!ok)
        return failMsg("cannot write " + out);
    if (a.count("--key-out")) {
        EvpPkeyPtr k = loadKeyFor(*e);
        if (!k)
            return failMsg("the certificate has no usable key in the store");
        ok = pki::writeKeyPem(get(a, "--key-out"), k.get());
        if (!ok)
            return failMsg("cannot write " + get(a, "--key-out"));
    }
    return 0;
}

// The SHA1 must be exactly 40 lowercase hex characters; uppercase is rejected as bad usage.
int cmdDelete(const Args& a)
{
    std::string store = get(a, "--store", "My"), sha1 = get(a, "--sha1");
    if (sha1.size() != 40 || sha1.find_first_not_of("0123456789abcdef") != std::string::npos)
        return usage();
    if (!findInStore(store, sha1))
        return failMsg("no certificate " + sha1 + " in store " + store);
    // The store is opened only to learn its folder, and the .cer file is then removed directly.
    Store* s = openSystemStore(store); // resolves the store folder name
    if (!s)
        return failMsg("cannot open store " + store);
    std::string path = s->dir + "/" + sha1 + ".cer";
    CertCloseStore(s, 0);
    if (unlink(path.c_str()) != 0)
        return failMsg("cannot delete " + path);
    // The key file is removed only when none of My, Root or CA still holds the certificate.
    // Failing to remove it, for example because there is no key, is ignored.
    bool elsewhere = false;
    for (const char* n : {"My", "Root", "CA"})
        elsewhere = elsewhere || findInStore(n, sha1);
    if (!elsewhere)
        unlink(keyPathFor(sha1).c_str());
    return 0;
}
} // namespace

// --store-dir is recognised only as the very first argument, before the command. It overwrites
// DEVCSP_STORE_DIR for this process.
int main(int argc, char** argv)
{
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--store-dir") == 0) {
        setenv("DEVCSP_STORE_DIR", argv[i + 1], 1);
        i += 2;
    }
    if (i >= argc)
        return usage();
    std::string cmd = argv[i];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    Args a;
    if (!parseArgs(argc, argv, i + 1, a))
        return usage();
    // Set before any command runs, so every file and folder created afterwards has no group or
    // other permissions.
    umask(077);
    if (cmd == "create")
        return cmdCreate(a);
    if (cmd == "test-pki")
        return cmdTestPki(a);
    if (cmd == "install")
        return cmdInstall(a);
    if (cmd == "list")
        return cmdList(a);
    if (cmd == "export")
        return cmdExport(a);
    if (cmd == "delete")
        return cmdDelete(a);
    // Any unknown command falls through to the usage message and exit 2.
    return usage();
}
