#pragma once

#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/ResultWithSigners.h"

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <list>
#include <string>
#include <utility>

namespace Quor::Crypto {

// Which signature formats a file carries, judged from its name, the files
// beside it and its bytes; routes a verification to the matching verifier.
class SignTypeDeterminator {
public:
    enum SignFormat {
        AttachedSign = 1,
        DetachedSign = 2,
        PAdESSign = 3,
        CpPdfSign = 4,
        PdfWithoutSign = 5,
    };

    struct SignFormatInfo {
        SignFormat format;
        std::string documentPath;
        std::string signPath;
    };

    // {true, ".sgn"|".p7s"|".sig"|".dat"} for a signature file name, else
    // {false, the path's own extension}.
    static std::pair<bool, std::string> isSignExtension(const boost::filesystem::path& p);
    // The document a signature file belongs to (p itself for a document).
    static boost::optional<boost::filesystem::path> getOriginalOf(const boost::filesystem::path& p);
    // The signature file beside a document (p itself for a signature file).
    static boost::optional<boost::filesystem::path> getSignFor(const boost::filesystem::path& p);
    // A ".pdf" that is no PDF (no "%PDF-" header) and does not end in a PDF
    // end marker: an attached CAdES message over a PDF.
    static bool isCpPdfSignFormat(const boost::filesystem::path& p);
    // A PDF with a signature dictionary.
    static bool isPAdESSignFormat(const boost::filesystem::path& p);
    static std::list<SignFormatInfo> getSignFormats(const boost::filesystem::path& p);
    // Attached (or PAdES, or CpPdf) and detached signatures at once.
    static bool isMixedSign(const std::list<SignFormatInfo>& formats);

    VerifySignResultPtr verifySign(const boost::filesystem::path& p, CryptoProvider provider);
};

} // namespace Quor::Crypto
