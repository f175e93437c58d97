#pragma once

#include "quor/crypto/IFileVerifycator.h"
#include "quor/crypto/cp/IVerify.h"

#include <memory>

namespace Quor::Crypto {

// The signatures embedded in a PDF: each signature's byte range is checked
// as a detached CAdES signature over those bytes.
class PdfSignVerifycator : public IFileVerifycator {
public:
    explicit PdfSignVerifycator(const std::shared_ptr<IVerify>& verifier);

    VerifySignResultPtr verify(const boost::filesystem::path& pdfFile) override;

private:
    std::shared_ptr<IVerify> verifier_;
};

} // namespace Quor::Crypto
