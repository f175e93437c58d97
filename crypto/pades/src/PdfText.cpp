/*
 * Turns UTF-8 text into PoDoFo strings and PdfError codes into readable text.
 */
#include "quor/crypto/pades/PdfText.h"

#include <algorithm>

namespace Quor::Crypto {

using namespace PoDoFo;

PdfString pdfTextString(const std::string& utf8)
{
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Pure ASCII stays a byte string; anything else goes through PoDoFo's UTF-8 constructor.
    if (ascii)
        return PdfString(utf8.data(), static_cast<pdf_long>(utf8.size()));
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

std::string pdfErrorText(const PdfError& error)
{
    const char* text = PdfError::ErrorMessage(error.GetError());
    // An empty message falls back to the error's name.
    if (text && *text)
        return text;
    return pdfErrorName(error);
}

std::string pdfErrorName(const PdfError& error)
{
    const char* name = PdfError::ErrorName(error.GetError());
    return name ? name : "unknown PDF error";
}

} // namespace Quor::Crypto
