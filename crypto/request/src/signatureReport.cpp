// The "signature_report" request: each signature of a PDF, its verdict, and
// what happened to the document after it.

#include "signatureReport.h"

#include "quor/core/log.h"
#include "quor/crypto/SignatureChangeReport.h"
#include "quor/crypto/logger.h"
#include "requestHelpers.h"

#include <boost/algorithm/string/predicate.hpp>

namespace Quor::Crypto {

// Verdicts come first. Their field, range end and verified flag then feed reportSignatureChanges,
// and each verdict is paired with the change entry at the same index.
std::string signatureReport(const boost::filesystem::path& pdf, CryptoProvider provider)
{
    initLogger();
    QLOG_VERBOSE << "[F] signatureReport " << Core::log::plain(pdf);
    try {
        const std::vector<PdfSignatureVerdict> verdicts = verifyPdfSignatures(pdf, provider);
        // A PDF without signatures gets an error reply, not an empty list.
        if (verdicts.empty())
            return errorText("tr{This PDF file does not contain a signature.}");
        std::vector<ReportedSignature> reported;
        for (const PdfSignatureVerdict& v : verdicts)
            reported.push_back({v.field, v.rangeEnd, v.verified});
        const std::vector<SignatureChanges> changes = reportSignatureChanges(pdf, reported);
        // ordered_json keeps each entry's members in the order signatureReportEntry put them.
        nlohmann::ordered_json data = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < verdicts.size(); ++i)
            data.push_back(
                signatureReportEntry(verdicts[i].field, verdicts[i].signer, verdicts[i].verified, changes[i]));
        // The replace handler substitutes invalid UTF-8 instead of throwing. The envelope is
        // written by hand around the dumped array.
        return "{\"data\":" + data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
            ",\"error\":null}";
    } catch (const std::exception& e) {
        QLOG_ERROR << e.what();
        return errorText(e.what());
    }
}

void parseSignatureReportRequest(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseSignatureReportRequest";
    const json& args = request.at("args");
    // These checks run before the try. A missing key only leaves an error record in the log.
    const bool hasFile = checkJsonParametersExists(args, "file");
    const bool hasProvider = checkJsonParametersExists(args, "provider");
    try {
        const CryptoProvider provider =
            hasProvider ? args.at("provider").get<CryptoProvider>() : CryptoProvider::Unknown;
        // Without "file", result is left as the caller passed it.
        if (hasFile)
            result = signatureReport(getPathFromBase64(args.at("file").get<std::string>()), provider);
    } catch (...) {
        QLOG_ERROR << "parseSignatureReportRequest internal unhandled error";
        // A provider value that does not convert also ends here, with an empty result.
        result.clear();
    }
}

std::string refuseCertifiedPdf(const SignOptions& options)
{
    // Signing given bytes, or any non-PDF file, never hits this refusal.
    if (!options.document.empty() || !boost::algorithm::iequals(options.file.extension().string(), ".pdf"))
        return std::string();
    // A detached signature with no stamp leaves the PDF's bytes untouched, so certification does
    // not stop it.
    const bool writesIntoIt = options.cosign || options.attachType == SignAttachType::PAdES || options.hasWatermark;
    if (!writesIntoIt || !certificationForbidsChanges(options.file))
        return std::string();
    static const std::string text = "Документ заверен подписью, запрещающей любые изменения: подписать его нельзя";
    QLOG_ERROR << text;
    return errorText("tr{" + text + "}");
}

} // namespace Quor::Crypto
