#pragma once

#include <podofo/podofo.h>
#include <string>

namespace Quor::Crypto {

// The library's name and text for the error's code.
inline std::string podofoErrorName(const PoDoFo::PdfError& e)
{
    const char* name = PoDoFo::PdfError::ErrorName(e.GetError());
    return name ? name : "";
}

inline std::string podofoErrorText(const PoDoFo::PdfError& e)
{
    const char* text = PoDoFo::PdfError::ErrorMessage(e.GetError());
    return text && *text ? text : podofoErrorName(e);
}

// Keeps the library's own diagnostics off standard error.
inline void silencePodofo()
{
    static const bool once = [] {
        PoDoFo::PdfError::EnableLogging(false);
        PoDoFo::PdfError::EnableDebug(false);
        return true;
    }();
    (void)once;
}

} // namespace Quor::Crypto
