#pragma once

#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/SignOptions.h"

namespace Quor::Crypto {

// Turns one input file into one signed output file.
class IDocumentSignType {
public:
    virtual ~IDocumentSignType() = default;
    virtual RequestApiResultPtr sign(const SignOptions& options, InternalSignOptions& internal) = 0;
};

} // namespace Quor::Crypto
