/*
 * Builds one signature's report entry as JSON whose keys keep insertion order. It holds the field
 * name in base64, the signer, the verdict, the revision numbers, the change level, the
 * certification, and one object per change.
 */
#include "quor/core/base64.h"
#include "quor/crypto/SignatureChangeReport.h"

namespace Quor::Crypto {

nlohmann::ordered_json signatureReportEntry(
    const std::string& field, const SignInfoPtr& signer, bool verified, const SignatureChanges& report)
{
    using ordered = nlohmann::ordered_json;
    ordered entry;
    entry["Field"] = Core::base64::encode(field);
    if (signer && signer->certificate)
        entry["Signer"] = ordered::parse(nlohmann::json(signer).dump());
    else
        entry["Signer"] = nullptr;
    entry["Verifyed"] = verified;
    entry["Revision"] = report.revision;
    entry["Revisions"] = report.revisions;
    entry["WholeFile"] = report.wholeFile;
    entry["Level"] = changeLevel(report.changes);
    // A report without certification writes null, so every entry carries the same keys.
    if (report.certification)
        entry["Certification"] = ordered{{"P", report.certification->p}, {"Kept", report.certification->kept}};
    else
        entry["Certification"] = nullptr;
    ordered changes = ordered::array();
    for (const PdfChange& c : report.changes) {
        ordered one;
        one["Revision"] = c.revision;
        one["Kind"] = changeKindName(c.kind);
        one["Pages"] = c.pages;
        // A change that no signature covers gets null rather than an empty string. Field names are
        // base64 here as in "Field".
        one["CoveredBy"] = c.coveredBy ? ordered(Core::base64::encode(*c.coveredBy)) : ordered(nullptr);
        changes.push_back(std::move(one));
    }
    entry["Changes"] = std::move(changes);
    return entry;
}

} // namespace Quor::Crypto
