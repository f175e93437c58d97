#include "quor/crypto/PdfSignVerifycator.h"

#include "quor/core/log.h"
#include "quor/crypto/PdfReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

void merge(ResultWithSigners& into, const ResultWithSigners& part)
{
    if (part.signInfoList) {
        if (!into.signInfoList)
            into.signInfoList = std::make_shared<SignInfoList>();
        into.signInfoList->insert(into.signInfoList->end(), part.signInfoList->begin(), part.signInfoList->end());
    }
    into.errors.insert(into.errors.end(), part.errors.begin(), part.errors.end());
}

bool hasSigners(const ResultWithSigners& r) { return r.signInfoList && !r.signInfoList->empty(); }

// The signer of a signature the provider rejected without naming a signer
// (a plain PKCS #7 signature over changed bytes fails that way): the one
// certificate it carries that issued none of the others. None when that is
// not exactly one certificate.
SignInfoPtr unverifiedSigner(const ResultWithSigners& r)
{
    if (!r.chain)
        return nullptr;
    CertificatePtr leaf;
    for (const SignInfoPtr& candidate : *r.chain) {
        if (!candidate || !candidate->certificate)
            continue;
        const Certificate& c = *candidate->certificate;
        const bool issuesAnother = std::any_of(r.chain->begin(), r.chain->end(), [&](const SignInfoPtr& other) {
            return other && other->certificate && other->certificate != candidate->certificate &&
                other->certificate->issuer == c.subject && other->certificate->subject != c.subject;
        });
        if (issuesAnother)
            continue;
        if (leaf)
            return nullptr;
        leaf = candidate->certificate;
    }
    if (!leaf)
        return nullptr;
    auto signer = std::make_shared<SignInfo>();
    signer->certificate = std::make_shared<Certificate>(*leaf);
    signer->verified = false;
    return signer;
}

// The start of a file mapped for reading, for the signed bytes: the
// provider takes the two ranges at once, and a mapping lets the kernel bring
// them in and drop them again without the process holding a copy.
class MappedFile {
public:
    MappedFile(int fd, std::uint64_t length)
        : length_(static_cast<std::size_t>(length))
    {
        if (length_ == 0)
            return;
        void* at = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED)
            throw std::runtime_error("cannot map the signed bytes of the file");
        data_ = static_cast<const unsigned char*>(at);
        ::madvise(at, length_, MADV_SEQUENTIAL);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<unsigned char*>(data_), length_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const unsigned char* data() const { return data_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t length_;
};

// The signers a result names, none of them verified; the one certificate
// the signature carries when it names none.
void markUnverified(ResultWithSigners& one)
{
    if (!hasSigners(one)) {
        if (SignInfoPtr signer = unverifiedSigner(one)) {
            QLOG_INFO << "Signature not verified, signer: " << signer->certificate->subject;
            one.signInfoList = std::make_shared<SignInfoList>(1, signer);
        }
        return;
    }
    for (SignInfoPtr& signer : *one.signInfoList) {
        if (signer && signer->verified) {
            signer = std::make_shared<SignInfo>(*signer);
            signer->verified = false;
        }
    }
}

} // namespace

PdfSignVerifycator::PdfSignVerifycator(const std::shared_ptr<IVerify>& verifier)
    : verifier_(verifier)
{
}

VerifySignResultPtr PdfSignVerifycator::verify(const fs::path& pdfFile)
{
    QLOG_VERBOSE << "[M] PdfSignVerifycator::verifySign " << Core::log::plain(pdfFile);
    auto result = std::make_shared<ResultWithSigners>();
    auto failure = [&](const std::string& text) {
        QLOG_ERROR << text;
        result = std::make_shared<ResultWithSigners>();
        result->errors.push_back(text);
        return result;
    };
    try {
        PdfReader reader(pdfFile);
        const std::vector<PdfSignature> signatures = reader.signatures();
        QLOG_INFO << "[M] Found signatures count: " << signatures.size();
        if (signatures.empty()) {
            result->errors.push_back("Файл не содержит подписей");
            return result;
        }
        std::uint64_t mapped = 0;
        for (const PdfSignature& s : signatures) {
            if (s.rangeValid)
                mapped = std::max(mapped, std::max(s.range[1], s.range[2] + s.range[3]));
        }
        const MappedFile file(reader.fd(), mapped);
        for (const PdfSignature& s : signatures) {
            QLOG_VERBOSE << "Found ByteRange: " << s.byteRangeText;
            if (!s.rangeValid) {
                // Listed like a signature over changed bytes: its signer, when
                // it names one, not verified.
                const std::string text = "tr{Неверный диапазон байтов подписи:} " + s.byteRangeText;
                QLOG_ERROR << text << " in a file of " << reader.size() << " bytes";
                const VerifySignResultPtr one = verifier_->verifyDetachedPieces(s.contents, {});
                if (one) {
                    markUnverified(*one);
                    one->errors.clear();
                    merge(*result, *one);
                }
                result->errors.push_back(text);
                continue;
            }
            QLOG_VERBOSE << "Sign [" << s.range[1] + 1 << " " << s.range[2] - s.range[1] - 2 << "]";
            const DataPieces signedData{{file.data(), static_cast<std::size_t>(s.range[1])},
                {file.data() + s.range[2], static_cast<std::size_t>(s.range[3])}};
            const VerifySignResultPtr one = verifier_->verifyDetachedPieces(s.contents, signedData);
            if (!one)
                continue;
            // Every signature that fails is listed as its signer, unverified.
            if (!hasSigners(*one))
                markUnverified(*one);
            merge(*result, *one);
        }
    } catch (const PdfReadError& e) {
        return failure(e.what());
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    return result;
}

} // namespace Quor::Crypto
