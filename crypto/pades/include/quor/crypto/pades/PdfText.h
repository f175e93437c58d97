#pragma once

#include <podofo/podofo.h>

#include <string>

namespace Quor::Crypto {

// A PDF text string readers decode: the bytes as they are when they are
// ASCII, otherwise UTF-16BE with its byte-order mark (from UTF-8).
PoDoFo::PdfString pdfTextString(const std::string& utf8);

// The library's text for the error's code (its name when it has no text).
std::string pdfErrorText(const PoDoFo::PdfError& error);
std::string pdfErrorName(const PoDoFo::PdfError& error);

} // namespace Quor::Crypto
