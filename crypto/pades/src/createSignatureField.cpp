/*
 * Adds a signature field to the page, tied to the signer's placeholder, with a name not yet used
 * on the form, plus the reason and date.
 */
#include "quor/crypto/pades/PdfText.h"
#include "quor/crypto/pades/Watermark.h"

namespace Quor::Crypto {

using namespace PoDoFo;

void createSignatureField(PdfPage* page, PdfMemDocument& document, PdfSignOutputDevice& signer,
    const SignOptions& options, const PdfRect& rect)
{
    PdfAcroForm* form = document.GetAcroForm(true, ePdfAcroFormDefaultAppearance_BlackText12pt);
    const std::string base = "Sign_" + options.searchString;
    const std::unordered_set<std::string> taken = signatureFieldNames(form);
    std::string name = base;
    // If "Sign_X" and "Sign_X_1" are taken, the field becomes "Sign_X_2".
    for (int n = 1; taken.count(name); ++n)
        name = base + "_" + std::to_string(n);

    PdfSignatureField field(page, rect, &document);
    field.SetSignature(*signer.GetSignatureBeacon());
    field.SetFieldName(pdfTextString(name));
    // A text string readers decode, not the UTF-8 bytes.
    field.SetSignatureReason(pdfTextString(options.reason));
    field.SetSignatureDate(PdfDate());

    PdfDictionary& signature = field.GetSignatureObject()->GetDictionary();
    // The filter is replaced only for the CryptoPro provider, and only when the field already set
    // one.
    if (options.provider == CryptoProvider::CryptoPro && signature.HasKey(PdfName::KeyFilter)) {
        signature.RemoveKey(PdfName::KeyFilter);
        signature.AddKey(PdfName::KeyFilter, PdfName("CryptoPro PDF"));
    }
}

} // namespace Quor::Crypto
