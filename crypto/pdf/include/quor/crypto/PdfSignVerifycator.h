#pragma once

#include "quor/crypto/IFileVerifycator.h"
#include "quor/crypto/cp/IVerify.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quor::Crypto {

// One signature of a PDF and what its check gave.
struct PdfSignatureCheck {
    std::string field; // full name of its field (UTF-8)
    std::string byteRangeText;
    // The byte range and whether it is the signature's own (PdfSignature).
    bool rangeValid = false;
    std::uint64_t range[4] = {0, 0, 0, 0};
    // The signers, errors and chain as the provider gave them, signers that
    // failed marked unverified (the one certificate a signature carries when
    // it names no signer), the range error added. Empty when the provider
    // gave nothing.
    VerifySignResultPtr result;
    // Every signer it names verified, and it names one.
    bool verified = false;
    // The first signer it names, or none.
    SignInfoPtr signer() const;
};

// Every signature of a PDF in file order, or why the file was not read.
struct PdfVerification {
    std::optional<std::string> error; // the reader's text; no signatures then
    std::vector<PdfSignatureCheck> signatures;
};

// The signatures embedded in a PDF: each signature's byte range is checked
// as a detached CAdES signature over those bytes.
class PdfSignVerifycator : public IFileVerifycator {
public:
    explicit PdfSignVerifycator(const std::shared_ptr<IVerify>& verifier);

    // The signatures as PdfReader finds them, each with its own verdict.
    PdfVerification verifyEach(const boost::filesystem::path& pdfFile);

    // All signatures in one result: the signers and errors of each in turn.
    VerifySignResultPtr verify(const boost::filesystem::path& pdfFile) override;

private:
    std::shared_ptr<IVerify> verifier_;
};

} // namespace Quor::Crypto
