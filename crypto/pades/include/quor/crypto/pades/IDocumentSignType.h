#pragma once

#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/SignOptions.h"

namespace Quor::Crypto {

// Turns one input file ("file") into one signed output file
// ("output_file"): a CAdES signature of the whole file, or a signature
// inside a PDF document.
class IDocumentSignType {
public:
    virtual ~IDocumentSignType() = default;
    virtual RequestApiResultPtr sign(const SignOptions& options, InternalSignOptions& internal) = 0;
};

} // namespace Quor::Crypto
