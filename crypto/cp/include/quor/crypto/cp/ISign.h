#pragma once

#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/SignOptions.h"
#include "quor/crypto/cp/SignatureBytes.h"

#include <cstddef>
#include <vector>

namespace Quor::Crypto {

// A run of the bytes to sign, held by the caller for the length of the call.
struct DataPiece {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};
using DataPieces = std::vector<DataPiece>;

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
    // A detached signature over the pieces read one after another, for data
    // that is not held in one buffer (the byte range of a PDF around its
    // signature). The options' attach type is not read. This default joins
    // the pieces into one buffer and signs it with signMessage as detached.
    virtual RequestApiResultPtr signDetached(const DataPieces& pieces, std::vector<unsigned char>& signature,
        const SignOptions& options, InternalSignOptions& internal);
    // signMessage over the pieces read one after another, with the signature
    // left where the signer made it, for large attached signatures that are
    // written out once and never copied. This default joins the pieces and
    // hands over the result of signMessage.
    virtual RequestApiResultPtr signMessageBytes(const DataPieces& pieces, SignatureBytesPtr& signature,
        const SignOptions& options, InternalSignOptions& internal);
};

} // namespace Quor::Crypto
