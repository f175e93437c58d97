#pragma once

#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/ResultWithSigners.h"
#include "quor/crypto/cp/ISign.h"
#include "quor/crypto/pades/IDocumentSignType.h"

#include <boost/filesystem/path.hpp>
#include <podofo/podofo.h>

#include <functional>
#include <memory>

namespace Quor::Crypto {

// Signs inside a PDF document: a signature field (with the visible stamp
// when the options have lines), written as an incremental update after the
// document's own bytes, with a detached CAdES signature made by `ISign` over
// the byte range around the signature's placeholder. Also draws the stamp
// alone, without a signature.
class PAdESTypeSigner : public IDocumentSignType {
public:
    // The check of the signatures already in a PDF before it is co-signed:
    // the PDF layer's verifier (PdfSignVerifycator) around the provider's
    // IVerify. An empty pointer means the provider has no verifier.
    using PdfVerifier = std::function<VerifySignResultPtr(CryptoProvider provider, const boost::filesystem::path& pdf)>;

    explicit PAdESTypeSigner(std::shared_ptr<ISign> signer, PdfVerifier verifier = {});

    RequestApiResultPtr sign(const SignOptions& options, InternalSignOptions& internal) override;

    // Draws the stamp into a loaded document, on the pages "page" chooses.
    RequestApiResultPtr addWatermarkToPdf(
        PoDoFo::PdfMemDocument& document, const SignOptions& options, InternalSignOptions& internal);
    // Reads "file", stamps it and writes it to "output_file": the document's
    // bytes unchanged, followed by the stamp as an incremental update (so the
    // signatures it already holds stay valid).
    RequestApiResultPtr addWatermarkToPdf(const SignOptions& options, InternalSignOptions& internal);

private:
    RequestApiResultPtr checkExistingSignatures(const SignOptions& options);
    RequestApiResultPtr writeSigned(
        class PdfIncrementalUpdate& pdf, const SignOptions& options, InternalSignOptions& internal);

    std::shared_ptr<ISign> signer_;
    PdfVerifier verifier_;
};

} // namespace Quor::Crypto
