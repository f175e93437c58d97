#pragma once

#include "quor/crypto/cp/CpCertificateStorage.h"
#include "quor/crypto/cp/ISign.h"

namespace Quor::Crypto::CryptoPro {

// CAdES signing and co-signing with a certificate of the personal store,
// read once when the signer is made.
class CpSigner : public ISign {
public:
    CpSigner();

    RequestApiResultPtr signMessage(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
        const SignOptions& options, InternalSignOptions& internal) override;
    RequestApiResultPtr addCoSign(const std::vector<unsigned char>& signedMessage, std::vector<unsigned char>& result,
        const SignOptions& options, InternalSignOptions& internal) override;

private:
    CpCertificateStorage storage;
};

} // namespace Quor::Crypto::CryptoPro
