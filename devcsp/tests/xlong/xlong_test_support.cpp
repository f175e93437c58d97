// Support code of the X-Long tests.
#include "xlong_test_support.h"
#include "quor_test_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace xlongtest {
namespace {

// Parses pki.env from the folder named by DEVCSP_PKI_DIR as KEY=VALUE lines, splitting at the
// first '=' so a value may itself contain '='. Lines without '=' are skipped, and a repeated key
// keeps its last value. An unset or empty variable, or an unreadable file, gives an empty map.
std::map<std::string, std::string> readEnv()
{
    std::map<std::string, std::string> values;
    const char* dir = std::getenv("DEVCSP_PKI_DIR");
    if (!dir || !*dir)
        return values;
    std::ifstream in(std::string(dir) + "/pki.env");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

const std::map<std::string, std::string>& env()
{
    // The file is read once, on first use; later changes to it or to the variable are not seen by
    // this process.
    static const auto values = readEnv();
    return values;
}

} // namespace

// The folder is looked up in pki.env itself, not in the environment, so it comes back empty
// whenever the file could not be read; callers take that emptiness to mean the fixture is not
// running.
std::string pkiDir() { return pkiValue("DEVCSP_PKI_DIR"); }

std::string pkiValue(const std::string& key)
{
    const auto it = env().find(key);
    return it == env().end() ? std::string() : it->second;
}

CertsPtr loadCerts(const std::string& file)
{
    // A missing or unreadable file gives an empty stack, never a null pointer, so callers can
    // count its certificates directly.
    CertsPtr certs(sk_X509_new_null());
    BIO* bio = BIO_new_file((pkiDir() + "/" + file).c_str(), "r");
    while (bio) {
        X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!c)
            break;
        sk_X509_push(certs.get(), c);
    }
    BIO_free(bio);
    // Reading stops at the first PEM read that fails, which is also how the end of the file shows
    // up; that leaves an error on OpenSSL's queue, cleared here so later error checks do not pick
    // it up.
    ERR_clear_error();
    return certs;
}

const EVP_MD* digest(const char* name)
{
    devcsp::xlong::loadGostEngine();
    return EVP_get_digestbyname(name);
}

CmsPtr signBes(const std::string& name, const Bytes& data, bool detached)
{
    devcsp::xlong::loadGostEngine();
    CertsPtr chain = loadCerts(name + "-chain.pem");
    BIO* keyBio = BIO_new_file((pkiDir() + "/" + name + ".key").c_str(), "r");
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);
    if (!key || sk_X509_num(chain.get()) < 1)
        return nullptr;
    // A key of more than 256 bits gets md_gost12_512 and any smaller key md_gost12_256, so the
    // digest follows the key's size.
    const EVP_MD* md = digest(EVP_PKEY_get_bits(key) > 256 ? "md_gost12_512" : "md_gost12_256");
    const int flags = CMS_BINARY | CMS_PARTIAL | CMS_CADES | (detached ? CMS_DETACHED : 0);
    // CMS_PARTIAL returns an unfinished structure, so the signer can be added with an explicit
    // digest and the content supplied later by CMS_final with the same flags.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    X509* signer = sk_X509_value(chain.get(), 0);
    if (!cms || !CMS_add1_signer(cms.get(), signer, key, md, flags)) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    // Only the middle certificates are added: index 0 is the signer, already carried by
    // CMS_add1_signer, and the last one, the root, is left out. For a chain [ee, subca, root] only
    // i = 1 is added; a two-certificate chain adds none.
    for (int i = 1; i + 1 < sk_X509_num(chain.get()); ++i)
        CMS_add1_cert(cms.get(), sk_X509_value(chain.get(), i));
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    const bool ok = CMS_final(cms.get(), in, nullptr, flags) == 1;
    BIO_free(in);
    EVP_PKEY_free(key);
    return ok ? std::move(cms) : nullptr;
}

CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms)
{
    return cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
}

Bytes toDer(CMS_ContentInfo* cms)
{
    unsigned char* out = nullptr;
    // i2d allocates the buffer itself; it is freed on every path, and a failed encoding gives an
    // empty result.
    const int len = i2d_CMS_ContentInfo(cms, &out);
    Bytes der;
    if (len > 0)
        der.assign(out, out + len);
    OPENSSL_free(out);
    return der;
}

CmsPtr fromDer(const Bytes& der)
{
    const unsigned char* p = der.data();
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

std::string scratchPath(const std::string& name)
{
    // Created on the first call and shared by every later call in the process.
    static const quortest::TempDir scratch("DEVCSP_KEEP_TEST_FILES");
    return scratch.file(name);
}

void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int run(const std::string& command, std::string* out)
{
    // The configuration path is quoted for the shell, and 2>&1 folds stderr into the captured
    // output.
    const quortest::CommandResult r =
        quortest::runCommand("OPENSSL_CONF='" + pkiValue("DEVCSP_OPENSSL_CONF") + "' " + command + " 2>&1");
    if (out)
        *out = r.out;
    return r.status;
}

Bytes attributeValue(CMS_SignerInfo* si, int nid)
{
    const int loc = CMS_unsigned_get_attr_by_NID(si, nid, -1);
    // Only the first value of the first matching attribute is read. Anything that is not a
    // SEQUENCE, or a missing attribute, gives an empty result.
    ASN1_TYPE* t = loc >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, loc), 0) : nullptr;
    if (!t || t->type != V_ASN1_SEQUENCE)
        return {};
    return Bytes(t->value.sequence->data, t->value.sequence->data + t->value.sequence->length);
}

void removeAttribute(CMS_SignerInfo* si, int nid)
{
    // The search starts from the beginning on every pass because deleting shifts the later
    // indexes; the loop ends once no attribute with this nid remains, so duplicates go too.
    for (int loc; (loc = CMS_unsigned_get_attr_by_NID(si, nid, -1)) >= 0;)
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, loc));
}

void replaceAttribute(CMS_SignerInfo* si, int nid, const Bytes& value)
{
    removeAttribute(si, nid);
    // The new attribute is appended, so a replaced attribute moves to the end of the unsigned
    // attributes.
    CMS_unsigned_add1_attr_by_NID(si, nid, V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
}

Bytes escData(CMS_SignerInfo* si)
{
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    // The result is the signature value followed by the contents of three attributes in a fixed
    // order: time stamp, certificate refs, revocation refs. Each attribute's outer SEQUENCE header
    // is dropped. The order matters because the bytes are compared as a whole.
    Bytes data(sig->data, sig->data + sig->length);
    for (int nid :
        {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs, NID_id_smime_aa_ets_RevocationRefs}) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, CMS_unsigned_get_attr_by_NID(si, nid, -1));
        unsigned char* der = nullptr;
        const int len = i2d_X509_ATTRIBUTE(attr, &der);
        // Skip the SEQUENCE tag and its length octets (short or long form).
        int header = 2;
        // Example: length octet 0x45 is short form, so the header is 2 bytes; 0x82 is long form
        // with two length bytes, so the header is 2 + 2 = 4.
        if (len > 1 && (der[1] & 0x80))
            header += der[1] & 0x7f;
        data.insert(data.end(), der + header, der + len);
        OPENSSL_free(der);
    }
    return data;
}

} // namespace xlongtest
