#pragma once

#include "quor/crypto/cp/CpCertStoreHandler.h"
#include "quor/crypto/cp/ICertificateStorage.h"

#include "cades_api.h"

#include <map>
#include <memory>
#include <string>

namespace Quor::Crypto::CryptoPro {

// "dd/mm/yyyy hh:mm:ss UTC" of a FILETIME, or "Time not valid!".
std::string MyCertGetFileTime(FILETIME* time);

// A snapshot of a system store, read once when constructed: one certificate
// record and one duplicated context per serial number text.
class CpCertificateStorage : public ICertificateStorage {
public:
    enum class Storage {
        My = 0, // the personal system store "My"
    };

    struct CertData {
        CertificatePtr certificate;
        PCCERT_CONTEXT context = nullptr; // owned by the storage
    };

    explicit CpCertificateStorage(Storage storage);
    ~CpCertificateStorage() override;
    CpCertificateStorage(const CpCertificateStorage&) = delete;
    CpCertificateStorage& operator=(const CpCertificateStorage&) = delete;

    // Re-reads the store (always true when it returns).
    bool updateCertificateList();
    // The record of a certificate context, or an empty pointer.
    static CertificatePtr certContextToObject(const CERT_CONTEXT*& context);
    // The stored context of the record's serial number; std::out_of_range
    // ("map::at") when there is none.
    PCCERT_CONTEXT getContext(CertificatePtr certificate);

    CertificateListPtr getCertificatesList() override;
    CertificateListPtr findCertificateByString(const std::string& text) override;
    CertificatePtr addCertificate(std::vector<unsigned char> data, unsigned int disposition) override;
    void deleteCertificate(CertificatePtr certificate) override;
    std::size_t certCount() const override;

private:
    std::map<std::string, CertData> certificates;
    std::unique_ptr<CpCertStoreHandler> storeHandler;
    Storage storage;
};

} // namespace Quor::Crypto::CryptoPro
