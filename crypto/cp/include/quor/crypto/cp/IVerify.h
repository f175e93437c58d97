#pragma once

#include "quor/crypto/ResultWithSigners.h"

#include <vector>

namespace Quor::Crypto {

// Verifies signed messages signer by signer. The result is never an empty
// pointer and its signer list is always set.
class IVerify {
public:
    virtual ~IVerify() = default;
    virtual VerifySignResultPtr verifyAttachedSign(const std::vector<unsigned char>& signedMessage) = 0;
    // The detached signature first, the signed data second.
    virtual VerifySignResultPtr verifyDetachedSign(
        const std::vector<unsigned char>& signature, const std::vector<unsigned char>& data) = 0;
};

} // namespace Quor::Crypto
