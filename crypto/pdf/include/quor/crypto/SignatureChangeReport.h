#pragma once

// What happened to a PDF after each of its signatures: the file split into
// its revisions (incremental updates), each revision's reachable content
// compared with the one before, and every difference sorted into a kind.

#include "quor/crypto/SignInfo.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quor::Crypto {

// A signature as the caller found and verified it.
struct ReportedSignature {
    std::string field;          // full name of the signature field (UTF-8)
    std::uint64_t rangeEnd = 0; // c + d of its byte range [a b c d]
    bool verified = false;
};

// Kinds of change, from least to most serious.
enum class ChangeKind { Signature, Form, Annotation, PageContent, Pages, Other };
const char* changeKindName(ChangeKind kind);

struct PdfChange {
    int revision = 0; // 1-based
    ChangeKind kind = ChangeKind::Other;
    std::vector<int> pages;               // 1-based page numbers, ascending
    std::optional<std::string> coveredBy; // field of the first later verified signature covering it
};

// DocMDP of a certifying signature: its permission level and whether every
// later change is one that level allows.
struct Certification {
    int p = 2;
    bool kept = true;
};

struct SignatureChanges {
    int revision = 0;  // the revision whose end the range reaches; 0: it ends before the first one
    int revisions = 0; // revisions of the file
    bool wholeFile = false;
    std::optional<Certification> certification;
    std::vector<PdfChange> changes; // after `revision`, by revision and kind
};

// "none", "signatures", "form", "annotations" or "other".
std::string changeLevel(const std::vector<PdfChange>& changes);

// One entry per signature, in the order given. Throws std::runtime_error
// when the file cannot be opened or holds no readable revision.
std::vector<SignatureChanges> reportSignatureChanges(
    const boost::filesystem::path& pdf, const std::vector<ReportedSignature>& signatures);

// The reply entry of one signature; `signer` may be empty (null).
nlohmann::ordered_json signatureReportEntry(
    const std::string& field, const SignInfoPtr& signer, bool verified, const SignatureChanges& changes);

// True when the document's certifying signature allows no change at all
// (DocMDP P=1): signing it again would break that certification. False for
// a document that cannot be read (signing reports its own error then).
bool certificationForbidsChanges(const boost::filesystem::path& pdf);

} // namespace Quor::Crypto
