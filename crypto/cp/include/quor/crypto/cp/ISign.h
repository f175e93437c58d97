#pragma once

#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/SignOptions.h"

#include <vector>

namespace Quor::Crypto {

// Makes signatures. Results are {true, []} or {false, [message]}; an empty
// pointer is a failure without message.
class ISign {
public:
    // A new signature over `data`, attached or detached as the options ask.
    virtual RequestApiResultPtr signMessage(const std::vector<unsigned char>& data,
        std::vector<unsigned char>& signature, const SignOptions& options, InternalSignOptions& internal) = 0;
    // One more signer added to an existing attached signed message.
    virtual RequestApiResultPtr addCoSign(const std::vector<unsigned char>& signedMessage,
        std::vector<unsigned char>& result, const SignOptions& options, InternalSignOptions& internal) = 0;
    virtual ~ISign() = default;
};

} // namespace Quor::Crypto
