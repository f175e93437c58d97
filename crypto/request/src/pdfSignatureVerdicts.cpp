// The signatures of a PDF with their verdicts: the signature fields of the
// document's form, each checked over its byte range by the provider.

#include "quor/crypto/SignatureChangeReport.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "signatureReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor::Crypto {

std::vector<CryptoProvider> verificationProviders(CryptoProvider provider);

namespace {

// The file mapped read-only: the signed ranges are handed to the provider
// in place and paged in as it hashes them.
class MappedFile {
public:
    explicit MappedFile(const boost::filesystem::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("can't open " + path.string() + ": " + std::strerror(errno));
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ > 0)
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data_ == MAP_FAILED)
            throw std::runtime_error("can't read " + path.string());
    }
    ~MappedFile()
    {
        if (data_ && data_ != MAP_FAILED)
            ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// [0 b c d] inside the file, the gap between the two ranges being the
// signature's own /Contents string from its "<" to its ">".
bool validRange(const PdfSignatureField& field, const MappedFile& file)
{
    const std::vector<std::int64_t>& r = field.range;
    if (r.size() != 4 || r[0] != 0 || std::any_of(r.begin(), r.end(), [](std::int64_t v) { return v < 0; }))
        return false;
    if (field.contentsOffset != r[1])
        return false;
    const auto size = static_cast<std::int64_t>(file.size());
    if (r[0] > size || r[1] > size - r[0] || r[2] > size || r[3] > size - r[2] || r[2] - (r[0] + r[1]) < 2)
        return false;
    return file.bytes()[r[0] + r[1]] == '<' && file.bytes()[r[2] - 1] == '>';
}

} // namespace

std::vector<PdfSignatureVerdict> verifyPdfSignatures(const boost::filesystem::path& pdf, CryptoProvider provider)
{
    const std::vector<PdfSignatureField> fields = pdfSignatureFields(pdf);
    const MappedFile file(pdf);
    std::shared_ptr<IVerify> verifier;
    for (const CryptoProvider p : verificationProviders(provider)) {
        if ((verifier = CryptoProviderFactory::getVerifycator(p)))
            break;
    }
    // In file order: by where each signature's bytes lie.
    std::vector<PdfSignatureField> ordered = fields;
    std::stable_sort(ordered.begin(), ordered.end(), [](const PdfSignatureField& x, const PdfSignatureField& y) {
        auto at = [](const PdfSignatureField& f) {
            return f.contentsOffset >= 0 ? f.contentsOffset : std::numeric_limits<std::int64_t>::max();
        };
        return at(x) < at(y);
    });
    std::vector<PdfSignatureVerdict> out;
    for (const PdfSignatureField& field : ordered) {
        PdfSignatureVerdict v;
        v.field = field.name;
        if (field.range.size() == 4)
            v.rangeEnd = static_cast<std::uint64_t>(std::max<std::int64_t>(0, field.range[2] + field.range[3]));
        if (verifier && validRange(field, file)) {
            const DataPieces pieces{{file.bytes() + field.range[0], static_cast<std::size_t>(field.range[1])},
                {file.bytes() + field.range[2], static_cast<std::size_t>(field.range[3])}};
            const VerifySignResultPtr r = verifier->verifyDetachedPieces(
                std::vector<unsigned char>(field.contents.begin(), field.contents.end()), pieces);
            if (r && r->signInfoList && !r->signInfoList->empty()) {
                v.signer = r->signInfoList->front();
                v.verified = std::all_of(r->signInfoList->begin(), r->signInfoList->end(),
                    [](const SignInfoPtr& s) { return s && s->verified; });
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace Quor::Crypto
