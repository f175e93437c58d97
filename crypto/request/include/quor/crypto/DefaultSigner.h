#pragma once

#include "quor/crypto/cp/ISign.h"
#include "quor/crypto/pades/IDocumentSignType.h"

#include <memory>

namespace Quor::Crypto {

// A CAdES signature of the whole file, attached or detached, signing or
// co-signing.
class DefaultSigner : public IDocumentSignType {
public:
    explicit DefaultSigner(const std::shared_ptr<ISign>& signer);

    RequestApiResultPtr sign(const SignOptions& options, InternalSignOptions& internal) override;

private:
    std::shared_ptr<ISign> signer_;
};

} // namespace Quor::Crypto
