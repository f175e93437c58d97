#pragma once

#include "quor/crypto/IFileVerifycator.h"
#include "quor/crypto/cp/IVerify.h"

#include <memory>

namespace Quor::Crypto {

// CAdES signature files: an attached signature, or a detached one with its
// document.
class DefaultSignVerifycator : public IFileVerifycator {
public:
    explicit DefaultSignVerifycator(std::shared_ptr<IVerify> verifier);

    VerifySignResultPtr verify(const boost::filesystem::path& signFile) override;
    VerifySignResultPtr verify(const boost::filesystem::path& signFile, const boost::filesystem::path& originalFile);

private:
    std::shared_ptr<IVerify> verifier_;
};

} // namespace Quor::Crypto
