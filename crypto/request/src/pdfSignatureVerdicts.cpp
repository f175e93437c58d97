// The signatures of a PDF with their verdicts, as the PDF verifier gives
// them to "verify": the same signatures, signers and verdicts.

#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "signatureReport.h"

#include <stdexcept>

namespace Quor::Crypto {

std::vector<CryptoProvider> verificationProviders(CryptoProvider provider);

namespace {

// Without a provider every signature is listed, none verified.
class NoVerifier : public IVerify {
public:
    VerifySignResultPtr verifyAttachedSign(const std::vector<unsigned char>&) override
    {
        return std::make_shared<ResultWithSigners>();
    }
    VerifySignResultPtr verifyDetachedSign(
        const std::vector<unsigned char>&, const std::vector<unsigned char>&) override
    {
        return std::make_shared<ResultWithSigners>();
    }
};

} // namespace

std::vector<PdfSignatureVerdict> verifyPdfSignatures(const boost::filesystem::path& pdf, CryptoProvider provider)
{
    std::shared_ptr<IVerify> verifier;
    for (const CryptoProvider p : verificationProviders(provider)) {
        if ((verifier = CryptoProviderFactory::getVerifycator(p)))
            break;
    }
    if (!verifier)
        verifier = std::make_shared<NoVerifier>();
    const PdfVerification checked = PdfSignVerifycator(verifier).verifyEach(pdf);
    if (checked.error)
        throw std::runtime_error(*checked.error);
    std::vector<PdfSignatureVerdict> out;
    for (const PdfSignatureCheck& check : checked.signatures) {
        PdfSignatureVerdict v;
        v.field = check.field;
        v.rangeEnd = check.range[2] + check.range[3];
        v.signer = check.signer();
        v.verified = check.verified;
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace Quor::Crypto
