/*
 * Decides how a path is signed and hands it to the matching verifier. getSignFormats looks at the
 * extension first. A file with a signature extension is paired with the name without that
 * extension when that name exists. A document is paired with the first sibling carrying one of
 * kSignExtensions. PDFs are then probed by isCpPdfSignFormat and by isPAdESSignFormat, which opens
 * them with PdfReader. verifySign takes the first format found and calls DefaultSignVerifycator or
 * PdfSignVerifycator with the provider's IVerify.
 */
#include "quor/crypto/SignTypeDeterminator.h"

#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/DefaultSignVerifycator.h"
#include "quor/crypto/PdfReader.h"
#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

const char* const kSignExtensions[] = {".sgn", ".p7s", ".sig", ".dat"};

bool pathExists(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    // A status error counts as absent, like a missing path.
    return !ec && status.type() != fs::file_not_found;
}

bool isPdfExtension(const fs::path& p) { return boost::algorithm::iequals(p.extension().string(), ".pdf"); }

// A regular file opened without blocking (a named pipe or a device is never
// read); -1 for anything else.
int openRegular(const fs::path& p)
{
    std::size_t size = 0;
    Core::fstools::ReadStatus status;
    return Core::fstools::openRegularFile(p, size, status);
}

bool readAt(int fd, char* into, std::size_t length, off_t offset)
{
    // A read of fewer bytes than asked counts as failure, so a file shorter than the header is not
    // taken for a PDF.
    return offset >= 0 && ::pread(fd, into, length, offset) == static_cast<ssize_t>(length);
}

// What the PDF verifier answers for with its reader's error, though the
// reader refused it: a file that starts as a PDF, and a ".pdf" that is no
// regular file.
bool refusedPdf(const fs::path& p)
{
    struct stat st { };
    if (::stat(p.c_str(), &st) != 0)
        return false;
    // A path that exists but is no regular file counts as refused, so the PDF verifier reports the
    // reader's error for it.
    if (!S_ISREG(st.st_mode))
        return true;
    const int fd = openRegular(p);
    if (fd < 0)
        return false;
    char header[5] = {};
    const bool pdf = readAt(fd, header, sizeof header, 0) && std::memcmp(header, "%PDF-", sizeof header) == 0;
    ::close(fd);
    return pdf;
}

VerifySignResultPtr errorResult(const std::string& message)
{
    auto result = std::make_shared<ResultWithSigners>();
    result->errors.push_back(message);
    return result;
}

} // namespace

std::pair<bool, std::string> SignTypeDeterminator::isSignExtension(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::verifySign " << Core::log::plain(p);
    const std::string extension = p.extension().string();
    for (const char* known : kSignExtensions) {
        if (boost::algorithm::iequals(extension, known))
            return {true, known};
    }
    return {false, extension};
}

boost::optional<fs::path> SignTypeDeterminator::getOriginalOf(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::getOriginalOf " << Core::log::plain(p);
    // A file without a signature extension is its own document.
    if (!isSignExtension(p).first)
        return p;
    fs::path original = p;
    // Example: "doc.pdf.sig" becomes "doc.pdf". When that is absent, none is returned, and
    // getSignFormats then takes the signature as attached.
    original.replace_extension();
    if (pathExists(original))
        return original;
    return boost::none;
}

boost::optional<fs::path> SignTypeDeterminator::getSignFor(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::getSignFor " << Core::log::plain(p);
    if (isSignExtension(p).first)
        return p;
    for (const char* extension : kSignExtensions) {
        fs::path candidate = p;
        candidate += extension;
        if (pathExists(candidate))
            return candidate;
    }
    return boost::none;
}

bool SignTypeDeterminator::isCpPdfSignFormat(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::isCpPdfSignFormat " << Core::log::plain(p);
    if (!isPdfExtension(p) || !pathExists(p))
        return false;
    struct stat st { };
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) // a named pipe or a device is never read
        return false;
    const int fd = openRegular(p);
    // A regular file that cannot be opened is still counted in this format.
    if (fd < 0)
        return true;
    // A file that opens as a PDF is a PDF, whatever its last bytes are.
    char header[5] = {};
    char tail[5] = {};
    const bool pdf = readAt(fd, header, sizeof header, 0) && std::memcmp(header, "%PDF-", sizeof header) == 0;
    // Reads five bytes from size minus six. For a 100-byte file that is bytes 94–98, so a file
    // ending "%%EOF\n" matches. For a file under six bytes the offset is negative, readAt fails
    // and tail stays zeroed.
    if (!pdf && ::fstat(fd, &st) == 0)
        readAt(fd, tail, sizeof tail, st.st_size - 6);
    ::close(fd);
    // True only for a file that does not start with "%PDF-" and whose tail is not "%%EOF". A
    // failed fstat leaves tail zeroed, which also gives true.
    return !pdf && std::memcmp(tail, "%%EOF", sizeof tail) != 0;
}

bool SignTypeDeterminator::isPAdESSignFormat(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::isPAdESSignFormat " << Core::log::plain(p);
    try {
        PdfReader reader(p);
        return reader.hasSignatures();
    } catch (const PdfReadError& e) {
        // Only a PdfReadError falls through to refusedPdf; any other exception gives false.
        QLOG_ERROR << "Error on load file: '" << e.what() << "'";
    } catch (...) {
        QLOG_ERROR << "Unknown error in PAdES Format checker.";
        return false;
    }
    // A PDF the reader refuses goes to the PDF verifier, which answers with
    // the reader's error: a signed document that was damaged is not taken
    // for one that was never signed.
    return refusedPdf(p);
}

std::list<SignTypeDeterminator::SignFormatInfo> SignTypeDeterminator::getSignFormats(const fs::path& p)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::getSignFormat " << Core::log::plain(p);
    const auto [isSign, extension] = isSignExtension(p);
    QLOG_INFO << "Start verifySign for " << Core::log::plain(p) << " Extension: " << extension;
    std::list<SignFormatInfo> formats;
    // A signature-extension file yields exactly one format.
    if (isSign) {
        if (const auto document = getOriginalOf(p))
            formats.push_back({DetachedSign, document->string(), p.string()});
        else
            formats.push_back({AttachedSign, std::string(), p.string()});
        return formats;
    }
    const auto signature = getSignFor(p);
    // A sidecar signature is listed first, so verifySign prefers it over anything a PDF embeds.
    if (signature)
        formats.push_back({DetachedSign, p.string(), signature->string()});
    if (isPdfExtension(p)) {
        const bool cpPdf = isCpPdfSignFormat(p);
        if (cpPdf)
            formats.push_back({CpPdfSign, p.string(), p.string()});
        if (isPAdESSignFormat(p))
            formats.push_back({PAdESSign, p.string(), p.string()});
        else if (!signature && !cpPdf)
            formats.push_back({PdfWithoutSign, p.string(), p.string()});
    } else if (!signature) {
        formats.push_back({AttachedSign, std::string(), p.string()});
    }
    return formats;
}

bool SignTypeDeterminator::isMixedSign(const std::list<SignFormatInfo>& formats)
{
    bool attached = false, detached = false;
    for (const SignFormatInfo& f : formats) {
        // PAdES and CpPdf signatures count as attached. The list is mixed when it holds both an
        // attached-kind and a detached entry.
        attached = attached || f.format == AttachedSign || f.format == PAdESSign || f.format == CpPdfSign;
        detached = detached || f.format == DetachedSign;
    }
    return attached && detached;
}

VerifySignResultPtr SignTypeDeterminator::verifySign(const fs::path& p, CryptoProvider provider)
{
    QLOG_VERBOSE << "[M] SignTypeDeterminator::verifySign " << Core::log::plain(p);
    // front() always exists, because every branch of getSignFormats pushes at least one entry. A
    // non-PDF without a sidecar gets AttachedSign, and a PDF with nothing found gets
    // PdfWithoutSign.
    const SignFormatInfo first = getSignFormats(p).front();
    const std::shared_ptr<IVerify> verifier = CryptoProviderFactory::getVerifycator(provider);
    if (!verifier)
        return errorResult("tr{Verifier is null.}");
    switch (first.format) {
    case AttachedSign:
        return DefaultSignVerifycator(verifier).verify(first.signPath);
    case DetachedSign:
        return DefaultSignVerifycator(verifier).verify(first.signPath, first.documentPath);
    case PAdESSign:
        return PdfSignVerifycator(verifier).verify(first.documentPath);
    case CpPdfSign:
        // The PDF itself is passed as the signature path, as for an attached signature.
        return DefaultSignVerifycator(verifier).verify(first.documentPath);
    case PdfWithoutSign:
        break;
    }
    // Only PdfWithoutSign reaches here.
    return errorResult("tr{This PDF file does not contain a signature.}");
}

} // namespace Quor::Crypto
