#pragma once

#include "quor/crypto/cp/IVerify.h"

#include <cstdint>

namespace Quor::Crypto::CryptoPro {

// Verification of attached and detached signed messages: CAdES messages with
// the CAdES functions, plain PKCS #7 (and unclassified) messages with the
// CryptoAPI ones.
class CpVerifySign : public IVerify {
public:
    // The CAdES type of a message (CADES_DEFAULT, CADES_BES, CADES_T,
    // CADES_X_LONG_TYPE_1 or PKCS7_TYPE); `type` is 0 when not `valid`.
    struct SignParams {
        bool valid = false;
        std::uint32_t type = 0;
        bool decoded = false; // the provider decoded the message
    };

    static SignParams getSignParams(const std::vector<unsigned char>& message, bool detached);

    // The attached verification; `parameters`, when given, receives the
    // message's classification.
    VerifySignResultPtr verifyAttachedSignInner(
        const std::vector<unsigned char>& signedMessage, SignParams* parameters);

    VerifySignResultPtr verifyAttachedSign(const std::vector<unsigned char>& signedMessage) override;
    VerifySignResultPtr verifyDetachedSign(
        const std::vector<unsigned char>& signature, const std::vector<unsigned char>& data) override;
    // The pieces go to the provider as they are, without being joined, in
    // one CAdES or CryptoAPI verification call.
    VerifySignResultPtr verifyDetachedPieces(const std::vector<unsigned char>& signature, const DataPieces& pieces);
    // A CAdES signature through the provider's message functions: the
    // signature decoded, the parts given to the message as they are read,
    // then each signer verified; the same result as verifyDetachedSign over
    // the same bytes. A plain PKCS #7 signature, which the CryptoAPI checks
    // only over the whole data at once, is verified over the parts gathered;
    // one the provider cannot decode is answered without reading them.
    VerifySignResultPtr verifyDetachedStream(
        const std::vector<unsigned char>& signature, const DataSource& source) override;
};

} // namespace Quor::Crypto::CryptoPro
