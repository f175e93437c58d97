/*
 * Reports whether a PDF's certification signature forbids any change. The file is opened at its
 * full size, every terminal form field is walked, and the answer is true when a /Sig field's value
 * has DocMDP permission 1. Several such fields give the same answer as one.
 */
#include "RevisionInput.h"
#include "Snapshot.h"
#include "quor/crypto/SignatureChangeReport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace Quor::Crypto {

namespace {

std::unique_ptr<QPDF> openDocument(const boost::filesystem::path& pdf)
{
    auto file = std::make_shared<const report::ReadOnlyFile>(pdf);
    // Opening at the file's full size reads the newest revision, with every update applied.
    return report::openRevision(file, file->size());
}

} // namespace

bool certificationForbidsChanges(const boost::filesystem::path& pdf)
{
    try {
        std::unique_ptr<QPDF> document = openDocument(pdf);
        bool forbids = false;
        report::forEachTerminalField(
            *document, [&](const std::string&, QPDFObjectHandle& field, const std::string& type) {
                QPDFObjectHandle value = field.getKey("/V");
                if (type == "/Sig" && report::docMdpOf(*document, value) == 1)
                    forbids = true;
            });
        return forbids;
    } catch (const std::exception&) {
        // Any failure to open or walk the document counts as "no prohibition", not as an error.
        return false;
    }
}

} // namespace Quor::Crypto
