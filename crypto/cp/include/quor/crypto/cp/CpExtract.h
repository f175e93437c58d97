#pragma once

#include "quor/crypto/cp/IExtract.h"

namespace Quor::Crypto::CryptoPro {

// The content of an attached signed message, through the message decoder.
class CpExtract : public IExtract {
public:
    RequestApiResultPtr extractMessage(
        const std::vector<unsigned char>& signedMessage, std::vector<unsigned char>& content) override;
};

} // namespace Quor::Crypto::CryptoPro
