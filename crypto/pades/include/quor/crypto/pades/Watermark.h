#pragma once

#include "quor/crypto/SignOptions.h"

#include <podofo/podofo.h>

#include <string>
#include <unordered_set>

namespace Quor::Crypto {

// Draws the visible stamp of `options.watermark` on `page`: the text lines
// inside a rectangular border, placed by percentages of the page size. When
// `signer` is given, also adds the signature field whose signature value the
// signing device fills later ("Sign_" + search string, "_1", "_2", ... when
// that name is taken). Errors of the PDF library propagate as PdfError; a
// stamp larger than the page throws std::runtime_error.
void drawWatermark(PoDoFo::PdfPage* page, PoDoFo::PdfMemDocument& document, PoDoFo::PdfSignOutputDevice* signer,
    const SignOptions& options);

// An embedded subset font for a family name, looked up through fontconfig,
// with "Courier New" (WinAnsi) as the fall-back; null when no font could be
// made.
PoDoFo::PdfFont* createFont(PoDoFo::PdfMemDocument& document, const std::string& fontName, bool bold, bool italic,
    const PoDoFo::PdfEncoding* encoding);

// A font that has a glyph for every character of `text` (UTF-8): the
// fontconfig match for the text, preferring `fontName`; null when fontconfig
// knows none.
PoDoFo::PdfFont* createFontForText(PoDoFo::PdfMemDocument& document, const std::string& fontName, bool bold,
    bool italic, const std::string& text, const PoDoFo::PdfEncoding* encoding);

// Whether `font` has a glyph for every character of `text` (UTF-8) other
// than white space.
bool fontShowsText(const PoDoFo::PdfFont& font, const std::string& text);

// Adds the signature field "Sign_" + search string (then "_1", "_2", ...
// while that name is taken) with its widget on `page` at `rect`: the
// signature value is the signing device's placeholder, with the reason, the
// current date, and the filter "CryptoPro PDF" for the CryptoPro provider.
void createSignatureField(PoDoFo::PdfPage* page, PoDoFo::PdfMemDocument& document, PoDoFo::PdfSignOutputDevice& signer,
    const SignOptions& options, const PoDoFo::PdfRect& rect);

// The field object of the signature field named `name` in `form`, or null.
PoDoFo::PdfObject* findExistingSignatureField(PoDoFo::PdfAcroForm* form, const PoDoFo::PdfString& name);
// The names findExistingSignatureField finds a signature field for, read in
// one pass over the form.
std::unordered_set<std::string> signatureFieldNames(PoDoFo::PdfAcroForm* form);

} // namespace Quor::Crypto
