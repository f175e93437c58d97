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
    // The pieces go to the provider as they are, without being joined.
    RequestApiResultPtr signDetached(const DataPieces& pieces, std::vector<unsigned char>& signature,
        const SignOptions& options, InternalSignOptions& internal) override;
    // The signature stays in the provider's buffer until `signature` goes.
    RequestApiResultPtr signMessageBytes(const DataPieces& pieces, SignatureBytesPtr& signature,
        const SignOptions& options, InternalSignOptions& internal) override;

private:
    RequestApiResultPtr sign(
        const DataPieces& pieces, bool detached, SignatureBytesPtr& signature, const SignOptions& options);

    CpCertificateStorage storage;
};

} // namespace Quor::Crypto::CryptoPro
