#include "RevisionInput.h"
#include "Snapshot.h"
#include "quor/crypto/SignatureChangeReport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>

namespace Quor::Crypto {

namespace {

std::unique_ptr<QPDF> openDocument(const boost::filesystem::path& pdf)
{
    auto file = std::make_shared<const report::ReadOnlyFile>(pdf);
    return report::openRevision(file, file->size());
}

} // namespace

std::vector<PdfSignatureField> pdfSignatureFields(const boost::filesystem::path& pdf)
{
    std::unique_ptr<QPDF> document;
    std::vector<PdfSignatureField> out;
    try {
        document = openDocument(pdf);
        std::set<QPDFObjGen> values;
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = document->getXRefTable();
        report::forEachTerminalField(
            *document, [&](const std::string& name, QPDFObjectHandle& field, const std::string& type) {
                QPDFObjectHandle value = field.getKey("/V");
                if (type != "/Sig" || !value.isDictionary())
                    return;
                if (value.isIndirect() && !values.insert(value.getObjGen()).second)
                    return;
                PdfSignatureField f;
                f.name = name;
                QPDFObjectHandle range = value.getKey("/ByteRange");
                for (int i = 0; range.isArray() && i < range.getArrayNItems(); ++i) {
                    QPDFObjectHandle n = range.getArrayItem(i);
                    if (!n.isInteger()) {
                        f.range.clear();
                        break;
                    }
                    f.range.push_back(n.getIntValue());
                }
                QPDFObjectHandle contents = value.getKey("/Contents");
                if (contents.isString()) {
                    f.contents = contents.getStringValue();
                    // Offsets of objects inside object streams count from the stream.
                    const auto entry = value.isIndirect() ? xref.find(value.getObjGen()) : xref.end();
                    if (entry != xref.end() && entry->second.getType() == 1)
                        f.contentsOffset = contents.getParsedOffset();
                }
                out.push_back(std::move(f));
            });
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    return out;
}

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
        return false;
    }
}

} // namespace Quor::Crypto
