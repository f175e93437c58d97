// Helpers around libcrypto shared by the X-Long code.
#include "ossl_util.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <ctime>

namespace devcsp::xlong {

Bytes derOf(const void* value, const ASN1_ITEM* item)
{
    // ASN1_item_i2d encodes any ASN.1 type given its item template; the cast is how the generic
    // encoder takes the value.
    return encodeDer<Bytes>(
        [&](unsigned char** out) { return ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), out, item); });
}

Bytes digestOf(const EVP_MD* md, const unsigned char* data, size_t len)
{
    // A null digest or a failed hash gives an empty result, which callers can test as failure.
    if (!md)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    if (!EVP_Digest(data, len, out, &outLen, md, nullptr))
        return {};
    return Bytes(out, out + outLen);
}

const EVP_MD* digestByObject(const ASN1_OBJECT* obj) { return obj ? EVP_get_digestbyobj(obj) : nullptr; }

std::string subjectOf(const X509* cert)
{
    if (!cert)
        return "(no certificate)";
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    // One-line form with ESC_MSB cleared, so bytes of non-ASCII names are written as they are
    // instead of as escape sequences.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, len > 0 ? static_cast<size_t>(len) : 0);
}

std::vector<OpensslError> takeOpensslErrors()
{
    std::vector<OpensslError> errors;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code;
    // Drains this thread's whole error queue, oldest entry first.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        std::string text;
        // For a system error the reason field holds errno, so strerror supplies the text.
        if (ERR_SYSTEM_ERROR(code)) {
            text = std::strerror(ERR_GET_REASON(code));
        } else if (ERR_GET_REASON(code) == ERR_R_SYS_LIB && data && (flags & ERR_TXT_STRING) && *data) {
            text = data; // a failed system call, described by its detail
        } else {
            if (const char* reason = ERR_reason_error_string(code))
                text = reason;
            if (data && (flags & ERR_TXT_STRING) && *data)
                text += text.empty() ? std::string(data) : " (" + std::string(data) + ")";
        }
        errors.push_back({code, text});
    }
    return errors;
}

std::string takeOpensslError(const std::string& fallback)
{
    // Prefers the first system error, then the first library error, then the fallback. The queue
    // is emptied in every case.
    std::string sys;
    std::string other;
    for (const OpensslError& e : takeOpensslErrors()) {
        if (ERR_SYSTEM_ERROR(e.code) && sys.empty())
            sys = e.text;
        else if (!ERR_SYSTEM_ERROR(e.code) && other.empty())
            other = e.text;
    }
    return lowerFirst(!sys.empty() ? sys : (!other.empty() ? other : fallback));
}

std::string lowerFirst(std::string text)
{
    // Lowers the first letter only when the second is not upper case. "Connection refused" becomes
    // "connection refused", while "OCSP ..." stays as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string timeText(const ASN1_TIME* t)
{
    struct tm tm { };
    // A null or unconvertible time gives placeholder text; otherwise the time is printed with a
    // UTC suffix.
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        return "(unknown time)";
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

STACK_OF(X509) * copyCerts(const STACK_OF(X509) * certs)
{
    STACK_OF(X509)* copy = sk_X509_new_null();
    for (int i = 0; copy && i < sk_X509_num(certs); ++i) {
        X509* c = sk_X509_value(certs, i);
        // The copy holds its own reference to each certificate. A certificate whose reference
        // cannot be taken is skipped, and a reference whose push fails is dropped again.
        if (X509_up_ref(c) && !sk_X509_push(copy, c))
            X509_free(c);
    }
    return copy;
}

X509StorePtr storeOf(const STACK_OF(X509) * trusted)
{
    X509StorePtr store(X509_STORE_new());
    // Puts each given certificate into a new store; a null stack gives an empty store.
    for (int i = 0; store && i < sk_X509_num(trusted); ++i)
        X509_STORE_add_cert(store.get(), sk_X509_value(trusted, i));
    return store;
}

} // namespace devcsp::xlong
