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
    // The detached signature over the bytes `source` gives one part after
    // another (the byte range of a PDF read from its file), none of them
    // held longer than the part. A source that cannot be read gives no
    // verified signer and the error UnreadableData. This default gathers the
    // parts and calls verifyDetachedSign.
    virtual VerifySignResultPtr verifyDetachedStream(
        const std::vector<unsigned char>& signature, const DataSource& source);

    // The error of a verification whose signed bytes could not be read.
    static const char* const UnreadableData;
};

} // namespace Quor::Crypto
