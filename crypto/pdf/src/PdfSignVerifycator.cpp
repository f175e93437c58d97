#include "quor/crypto/PdfSignVerifycator.h"

#include "byteRangesInText.h"
#include "podofoText.h"
#include "quor/core/log.h"
#include "quor/crypto/fstools.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <streambuf>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

using Bytes = std::vector<unsigned char>;

// One element of a byte range: integers as they are, reals rounded down,
// anything else the library's type error.
std::int64_t rangeNumber(const PoDoFo::PdfObject& o)
{
    if (o.IsReal())
        return static_cast<std::int64_t>(std::floor(o.GetReal()));
    return o.GetNumber();
}

// Hexadecimal text to bytes, white space skipped, a final odd digit dropped.
Bytes decodeHex(const char* text, std::size_t length)
{
    auto digit = [](char c) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c < ':' ? c - '0' : c - 'a' + 10;
    };
    Bytes out;
    out.reserve(length / 2);
    int high = -1;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::isspace(static_cast<unsigned char>(text[i])))
            continue;
        if (high < 0) {
            high = digit(text[i]);
        } else {
            out.push_back(static_cast<unsigned char>((high << 4) | (digit(text[i]) & 0x0f)));
            high = -1;
        }
    }
    return out;
}

// A read-only stream over bytes held elsewhere, so that the library parses
// the file's bytes in place instead of copying them.
class BytesInput : public std::streambuf {
public:
    BytesInput(const char* data, std::size_t size)
    {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override
    {
        const off_type base = from == std::ios_base::beg ? 0
            : from == std::ios_base::cur                 ? gptr() - eback()
                                                         : egptr() - eback();
        const off_type to = base + offset;
        if (!(which & std::ios_base::in) || to < 0 || to > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + to, egptr());
        return pos_type(to);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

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
        silencePodofo();
        // Read once, then parsed and verified in place: the library's own
        // buffer device would copy the file twice, loading it for an update
        // once more, and the byte ranges need no copy of their own.
        std::vector<char> file;
        fstools::readFileToVector(pdfFile, file);
        std::vector<PoDoFo::PdfArray> ranges;
        ranges.reserve(5);
        try {
            BytesInput input(file.data(), file.size());
            std::istream stream(&input);
            PoDoFo::PdfMemDocument document;
            document.LoadFromDevice(PoDoFo::PdfRefCountedInputDevice(new PoDoFo::PdfInputDevice(&stream)));
            for (const PoDoFo::PdfObject* object : document.GetObjects()) {
                if (object->IsDictionary() && object->GetDictionary().HasKey("ByteRange"))
                    ranges.push_back(object->GetDictionary().GetKey("ByteRange")->GetArray());
            }
        } catch (const PoDoFo::PdfError& e) {
            // A signed document whose structure was changed still has its
            // signatures: they are checked, and fail, one by one.
            ranges = byteRangesInText(file);
            if (ranges.empty())
                throw;
            QLOG_ERROR << "Error on load file: '" << podofoErrorName(e) << "' message: '" << podofoErrorText(e)
                       << "'; the signatures are read from the file's text";
        }
        QLOG_INFO << "[M] Found signatures count: " << ranges.size();
        if (ranges.empty()) {
            result->errors.push_back("Файл не содержит подписей");
            return result;
        }
        const auto size = static_cast<std::int64_t>(file.size());
        for (const PoDoFo::PdfArray& range : ranges) {
            if (range.size() != 4)
                break;
            const std::int64_t a = rangeNumber(range[0]), b = rangeNumber(range[1]);
            const std::int64_t c = rangeNumber(range[2]), d = rangeNumber(range[3]);
            QLOG_VERBOSE << "Found ByteRange: [" << a << " " << b << " " << c << " " << d << "]";
            // The two ranges must lie inside the file, in order, with room for
            // "<" and ">" around the signature text between them.
            const bool valid = a >= 0 && b >= 0 && c >= 0 && d >= 0 && a <= size && b <= size - a && c <= size &&
                d <= size - c && c - (a + b) >= 2;
            if (!valid) {
                const std::string text = "tr{Неверный диапазон байтов подписи:} [" + std::to_string(a) + " " +
                    std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "]";
                QLOG_ERROR << text << " in a file of " << size << " bytes";
                result->errors.push_back(text);
                continue;
            }
            const std::int64_t signOffset = a + b + 1;
            const std::int64_t signLength = c - (a + b) - 2;
            QLOG_VERBOSE << "Sign [" << signOffset << " " << signLength << "]";
            const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
            const DataPieces signedData{
                {bytes + a, static_cast<std::size_t>(b)}, {bytes + c, static_cast<std::size_t>(d)}};
            const Bytes signature = decodeHex(file.data() + signOffset, static_cast<std::size_t>(signLength));
            const VerifySignResultPtr one = verifier_->verifyDetachedPieces(signature, signedData);
            if (!one)
                continue;
            // Every signature that fails is listed as its signer, unverified.
            if (!hasSigners(*one)) {
                if (SignInfoPtr signer = unverifiedSigner(*one)) {
                    QLOG_INFO << "Signature not verified, signer: " << signer->certificate->subject;
                    one->signInfoList = std::make_shared<SignInfoList>(1, signer);
                }
            }
            merge(*result, *one);
        }
    } catch (const PoDoFo::PdfError& e) {
        return failure(podofoErrorText(e));
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    return result;
}

} // namespace Quor::Crypto
