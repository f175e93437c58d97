/*
 * Builds an in-memory index of a system store. The constructor opens the store through
 * CpCertStoreHandler, then updateCertificateList walks it, turning each context into a Certificate
 * record with certContextToObject. A duplicated context is kept beside each record in a map keyed
 * by serial number text. Listing, searching and counting read only that map, and getContext hands
 * the kept context to the signer; the destructor frees those contexts before the store handle
 * closes.
 */
#include "quor/crypto/cp/CpCertificateStorage.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <cstdio>

namespace Quor::Crypto::CryptoPro {

namespace {

// Certificates are decoded with both the X.509 and the PKCS #7 encoding.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kNameBufferSize = 4096;

// Subject (flags 0) or issuer (CERT_NAME_ISSUER_FLAG) as X.500 text in
// reversed order; false when the provider gives none.
bool nameString(PCCERT_CONTEXT context, DWORD flags, std::string& out)
{
    DWORD format = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    char buffer[kNameBufferSize] = {};
    if (!CryptoProLibApi::instance().CertGetNameStringA(
            context, CERT_NAME_RDN_TYPE, flags, &format, buffer, kNameBufferSize))
        return false;
    // Forces a terminator even when the provider filled the whole buffer, so copying into `out`
    // never reads past it.
    buffer[kNameBufferSize - 1] = '\0';
    out = buffer;
    return true;
}

} // namespace

std::string MyCertGetFileTime(FILETIME* time)
{
    SYSTEMTIME st{};
    if (!time || !CryptoProLibApi::instance().FileTimeToSystemTime(time, &st))
        return "Time not valid!";
    char text[64];
    // Day, month, hour, minute and second are padded to two digits and the year is printed as it
    // is; 64 bytes hold any result.
    std::snprintf(text, sizeof text, "%02u/%02u/%u %02u:%02u:%02u UTC", unsigned(st.wDay), unsigned(st.wMonth),
        unsigned(st.wYear), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
    return text;
}

CpCertificateStorage::CpCertificateStorage(Storage storage)
    : storage(storage)
{
    // Only Storage::My opens a store; without a handler, the store handle used below is null.
    if (storage == Storage::My)
        storeHandler = std::make_unique<CpCertStoreHandler>(L"My");
    updateCertificateList();
}

CpCertificateStorage::~CpCertificateStorage()
{
    auto& api = CryptoProLibApi::instance();
    // The kept contexts are duplicates taken from the store, so they are freed before the store
    // handler is reset. The call is wrapped because a destructor must not throw.
    for (auto& entry : certificates) {
        if (entry.second.context) {
            try {
                api.CertFreeCertificateContext(entry.second.context);
            } catch (...) {
                // Contexts exist only when the binding resolved its functions.
            }
        }
    }
    storeHandler.reset();
    certificates.clear();
}

bool CpCertificateStorage::updateCertificateList()
{
    QLOG_INFO << "Update certificate list started";
    auto& api = CryptoProLibApi::instance();
    HCERTSTORE store = storeHandler ? storeHandler->getHandler() : nullptr;
    PCCERT_CONTEXT context = nullptr;
    // Each call frees the context passed in and returns the next one, so the loop frees nothing
    // itself; null ends the walk.
    while ((context = api.CertEnumCertificatesInStore(store, context)) != nullptr) {
        CertificatePtr record = certContextToObject(context);
        // Certificates whose names cannot be read, or whose subject is empty, are skipped.
        if (!record || record->subject.empty())
            continue;
        // The enumerated context is freed by the next enumeration call, so a duplicate is what
        // stays usable for signing.
        PCCERT_CONTEXT duplicate = api.CertDuplicateCertificateContext(context);
        // A serial number already in the map replaces the earlier entry, after its context is
        // freed. Entries are only added or replaced here, never removed.
        auto& slot = certificates[record->serialNumber];
        if (slot.context)
            api.CertFreeCertificateContext(slot.context);
        slot = CertData{record, duplicate};
    }
    QLOG_INFO << "Update certificates end";
    return true;
}

CertificatePtr CpCertificateStorage::certContextToObject(const CERT_CONTEXT*& context)
{
    if (!context)
        return nullptr;
    auto certificate = std::make_shared<Certificate>();
    // Both subject and issuer must be read, or the context gives no record at all.
    if (!nameString(context, 0, certificate->subject) ||
        !nameString(context, CERT_NAME_ISSUER_FLAG, certificate->issuer))
        return nullptr;
    const CERT_INFO* info = context->pCertInfo;
    // Without certificate info, the serial number and validity texts stay empty.
    if (info) {
        certificate->serialNumber = getSerialNumber(info->SerialNumber.pbData, info->SerialNumber.cbData);
        FILETIME notBefore = info->NotBefore;
        FILETIME notAfter = info->NotAfter;
        certificate->notBefore = MyCertGetFileTime(&notBefore);
        certificate->notAfter = MyCertGetFileTime(&notAfter);
    }
    return certificate;
}

PCCERT_CONTEXT CpCertificateStorage::getContext(CertificatePtr certificate)
{
    return certificates.at(certificate ? certificate->serialNumber : std::string()).context;
}

CertificateListPtr CpCertificateStorage::getCertificatesList()
{
    auto list = std::make_shared<CertificateList>();
    for (const auto& entry : certificates)
        list->push_back(entry.second.certificate);
    return list;
}

CertificateListPtr CpCertificateStorage::findCertificateByString(const std::string& text)
{
    auto list = std::make_shared<CertificateList>();
    // An exact serial number match is returned alone, before any substring search.
    if (const auto exact = certificates.find(text); exact != certificates.end()) {
        list->push_back(exact->second.certificate);
        return list;
    }
    for (const auto& entry : certificates) {
        const Certificate& c = *entry.second.certificate;
        if (c.subject.find(text) != std::string::npos || c.serialNumber.find(text) != std::string::npos)
            list->push_back(entry.second.certificate);
    }
    return list;
}

CertificatePtr CpCertificateStorage::addCertificate(std::vector<unsigned char> data, unsigned int disposition)
{
    QLOG_INFO << "[M] CpCertificateStorage::addCertificate";
    if (data.empty()) {
        QLOG_ERROR << "data for add certificate is empty!";
        return nullptr;
    }
    auto& api = CryptoProLibApi::instance();
    PCCERT_CONTEXT added = nullptr;
    // 0xFFFFFFFF becomes CERT_STORE_ADD_NEW; any other value goes to the provider unchanged as the
    // disposition.
    if (!api.CertAddEncodedCertificateToStore(storeHandler ? storeHandler->getHandler() : nullptr, kEncoding,
            data.data(), static_cast<DWORD>(data.size()), disposition == 0xFFFFFFFFu ? CERT_STORE_ADD_NEW : disposition,
            &added)) {
        QLOG_ERROR << "CertAddEncodedCertificateToStore failed!";
        return nullptr;
    }
    // The record is returned but not put into `certificates`. certCount and the lookups see it
    // only after updateCertificateList.
    CertificatePtr record = certContextToObject(added);
    // The record does not refer to the context.
    if (added)
        api.CertFreeCertificateContext(added);
    return record;
}

void CpCertificateStorage::deleteCertificate(CertificatePtr) { }

std::size_t CpCertificateStorage::certCount() const { return certificates.size(); }

} // namespace Quor::Crypto::CryptoPro
