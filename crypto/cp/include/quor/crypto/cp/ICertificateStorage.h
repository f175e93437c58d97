#pragma once

#include "quor/crypto/Certificate.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quor::Crypto {

// A certificate store of a provider.
class ICertificateStorage {
public:
    // Every certificate, shared with the storage.
    virtual CertificateListPtr getCertificatesList() = 0;
    // The certificate whose serial number text equals `text`, else those
    // whose subject or serial number text contains it (never an empty
    // pointer).
    virtual CertificateListPtr findCertificateByString(const std::string& text) = 0;
    // Adds DER bytes to the store; 0xFFFFFFFF asks to add only a new one.
    virtual CertificatePtr addCertificate(std::vector<unsigned char> data, unsigned int disposition) = 0;
    virtual void deleteCertificate(CertificatePtr certificate) = 0;
    virtual std::size_t certCount() const = 0;
    virtual ~ICertificateStorage() = default;
};

} // namespace Quor::Crypto
