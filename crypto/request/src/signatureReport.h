#pragma once

// The "signature_report" request and what the signing path asks of it.

#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/SignInfo.h"
#include "quor/crypto/SignOptions.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Quor::Crypto {

// One signature of a PDF as verification sees it.
struct PdfSignatureVerdict {
    std::string field;          // full name of its field
    std::uint64_t rangeEnd = 0; // c + d of its byte range, 0 when the range is not four numbers
    SignInfoPtr signer;         // the first signer "verify" lists for it; empty when it lists none
    bool verified = false;
};

// Every signature of the PDF, in file order, verified by the first of the
// providers that has a verifier, as PdfSignVerifycator finds and checks
// them. Throws std::runtime_error with the reader's text when the file
// cannot be read.
std::vector<PdfSignatureVerdict> verifyPdfSignatures(const boost::filesystem::path& pdf, CryptoProvider provider);

// The report's reply text for a PDF.
std::string signatureReport(const boost::filesystem::path& pdf, CryptoProvider provider);

// The refusal of signing a PDF whose certification allows no change, when
// signing would write into it; empty when signing may go on.
std::string refuseCertifiedPdf(const SignOptions& options);

} // namespace Quor::Crypto
