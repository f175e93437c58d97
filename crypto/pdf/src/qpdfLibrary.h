#pragma once

#include "quor/core/log.h"
#include "quor/crypto/PdfReader.h"

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include <memory>
#include <string>
#include <vector>

// The PDF reading library's errors and diagnostics, one way for the module.
namespace Quor::Crypto::qpdfLibrary {

// The library's diagnostics are kept, never written to the host's streams.
inline void quiet(QPDF& pdf)
{
    auto logger = QPDFLogger::create();
    auto discard = std::make_shared<Pl_Discard>();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
}

// The library's text without the file name and offset it adds.
inline std::string text(const QPDFExc& e)
{
    return e.getMessageDetail().empty() ? std::string(e.what()) : e.getMessageDetail();
}

// A warning means the library repaired or left out something: the document
// is not read the way it is written, and is refused.
inline void refuseWarnings(QPDF& pdf)
{
    if (!pdf.anyWarnings())
        return;
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    QLOG_ERROR << "PDF reader: " << warnings.size() << " warning(s), the first: " << warnings.front().what();
    throw PdfReadError(text(warnings.front()));
}

// Runs `read`; any failure becomes a PdfReadError with the library's text.
template <class Read>
void guard(Read&& read)
{
    try {
        read();
    } catch (const PdfReadError& e) {
        QLOG_ERROR << "PDF reader refused the file: " << e.what();
        throw;
    } catch (const QPDFExc& e) {
        QLOG_ERROR << "PDF reader refused the file: " << e.what();
        throw PdfReadError(text(e));
    } catch (const std::exception& e) {
        QLOG_ERROR << "PDF reader refused the file: " << e.what();
        throw PdfReadError(e.what());
    }
}

} // namespace Quor::Crypto::qpdfLibrary
