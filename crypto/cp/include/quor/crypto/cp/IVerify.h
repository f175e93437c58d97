#pragma once

#include "quor/crypto/ResultWithSigners.h"
#include "quor/crypto/cp/DataPiece.h"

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
    // The detached signature over the pieces read one after another, for
    // signed data that is not held in one buffer (the byte range of a PDF).
    // This default joins the pieces and calls verifyDetachedSign.
    virtual VerifySignResultPtr verifyDetachedPieces(
        const std::vector<unsigned char>& signature, const DataPieces& pieces)
    {
        std::vector<unsigned char> data;
        for (const DataPiece& piece : pieces)
            data.insert(data.end(), piece.data, piece.data + piece.size);
        return verifyDetachedSign(signature, data);
    }
};

} // namespace Quor::Crypto
