#pragma once

#include "quor/crypto/RequestApiResult.h"

#include <vector>

namespace Quor::Crypto {

// Takes the content out of an attached signed message (no signature is
// checked).
class IExtract {
public:
    virtual RequestApiResultPtr extractMessage(
        const std::vector<unsigned char>& signedMessage, std::vector<unsigned char>& content) = 0;
    virtual ~IExtract() = default;
};

} // namespace Quor::Crypto
