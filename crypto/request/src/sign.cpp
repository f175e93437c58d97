// The "sign" request: signing a file, co-signing it, signing given bytes.

#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/DefaultSigner.h"
#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/SignTypeDeterminator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/logger.h"
#include "quor/crypto/pades/PAdESTypeSigner.h"
#include "requestHelpers.h"
#include "signatureReport.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <chrono>
#include <ctime>

namespace fs = boost::filesystem;
using Quor::Core::fstools::sameFile;

namespace Quor::Crypto {

// Fills the sign-date placeholder of one stamp line.
void addSignTime(std::string& text, boost::regex& pattern, InternalSignOptions& internal);

namespace {

std::string failureText(const RequestApiResultPtr& result)
{
    json errors = json::array();
    if (result) {
        for (const std::string& e : result->errors)
            errors.push_back(e);
    }
    return replyText(nullptr, errors);
}

bool succeeded(const RequestApiResultPtr& result) { return result && result->success; }

std::string noSigner(bool wrapped)
{
    QLOG_ERROR << "Объект создания подпись пуст!";
    return errorText(wrapped ? "tr{Объект создания подпись пуст!}" : "Объект создания подпись пуст!");
}

bool isPdf(const fs::path& p) { return boost::algorithm::iequals(p.extension().string(), ".pdf"); }

// The check of the signatures already in a PDF before it is co-signed.
VerifySignResultPtr verifyPdf(CryptoProvider provider, const fs::path& pdf)
{
    const std::shared_ptr<IVerify> verify = CryptoProviderFactory::getVerifycator(provider);
    return verify ? PdfSignVerifycator(verify).verify(pdf) : VerifySignResultPtr();
}

// Something is there but is no regular file (a pipe, a device, a folder):
// such an input is refused without being opened, as a file that cannot be
// read.
bool presentButNotRegular(const fs::path& p)
{
    return Core::fstools::checkRegularFile(p) == Core::fstools::ReadStatus::notRegular;
}

std::string unreadableInput(const fs::path& file)
{
    QLOG_ERROR << "Not a regular file, not read: " << Core::log::plain(file);
    return errorText(isPdf(file) ? "tr{Error on load file:} " + file.string() : "Не удалось прочитать файл");
}

RequestApiResultPtr saveFailed()
{
    auto result = std::make_shared<RequestApiResult>();
    result->errors.push_back("tr{Не удалось сохранить файл}");
    return result;
}

// Draws the stamp (when requested) on a copy of the document written to a
// new file beside `target` (folders made, a named link followed), held in
// `copy` until it is committed or dropped. The failure, or null.
RequestApiResultPtr stampIntoCopy(const std::shared_ptr<ISign>& signer, const SignOptions& options,
    InternalSignOptions& internal, const fs::path& target, std::unique_ptr<Core::fstools::ReplacingFile>& copy)
{
    Core::fstools::WriteOptions write;
    write.makeFolders = true;
    std::string why;
    copy = Core::fstools::ReplacingFile::create(target, write, &why);
    if (!copy) {
        QLOG_ERROR << "Cannot write " << Core::log::plain(target) << ": " << why;
        return saveFailed();
    }
    SignOptions stamping = options;
    stamping.outputFile = copy->path();
    const RequestApiResultPtr stamped = PAdESTypeSigner(signer).addWatermarkToPdf(stamping, internal);
    return succeeded(stamped) ? nullptr : stamped;
}

// A PDF signed with a CAdES signature of the whole file: the stamp (when
// requested) is drawn first, on a copy that is a new file until signing
// succeeds, so that a failure leaves no copy behind and the document as it
// was. Attached: the copy (at "output_file" by the rules, whose place it
// takes) is signed into "output_file" + ".sig" and goes once the signature
// holds it. Detached: the stamped copy replaces "file" once it is signed.
RequestApiResultPtr signWholePdf(
    const std::shared_ptr<ISign>& signer, SignOptions& options, InternalSignOptions& internal)
{
    std::unique_ptr<Core::fstools::ReplacingFile> copy;
    if (options.attachType == SignAttachType::Attached) {
        const fs::path copyTarget = options.outputFile;
        if (const RequestApiResultPtr failed = stampIntoCopy(signer, options, internal, copyTarget, copy))
            return failed;
        options.file = copy->path();
        options.outputFile += ".sig";
        // A ".sig" name that leads back to "output_file" holds the signature.
        const bool signatureThere = sameFile(copyTarget, options.outputFile);
        const RequestApiResultPtr result = DefaultSigner(signer).sign(options, internal);
        options.file = copyTarget;
        // The stamped copy would have replaced whatever was at "output_file"
        // and been removed with the signing: so is that file.
        boost::system::error_code ec;
        if (succeeded(result) && !signatureThere)
            fs::remove(copyTarget, ec);
        return result;
    }
    // Without a stamp there is nothing to draw: the document keeps its bytes
    // (a rewrite would break the signatures it may already hold).
    if (!options.hasWatermark)
        return DefaultSigner(signer).sign(options, internal);
    if (const RequestApiResultPtr failed = stampIntoCopy(signer, options, internal, options.file, copy))
        return failed;
    SignOptions signing = options;
    signing.file = copy->path();
    const RequestApiResultPtr result = DefaultSigner(signer).sign(signing, internal);
    if (!succeeded(result))
        return result;
    std::string why;
    if (!copy->commit(&why)) {
        QLOG_ERROR << "Cannot save " << Core::log::plain(options.file) << ": " << why;
        return saveFailed();
    }
    return result;
}

} // namespace

void addSignTime(std::string& text, boost::regex& pattern, InternalSignOptions& internal)
{
    try {
        boost::smatch match;
        if (!boost::regex_match(text, match, pattern))
            return;
        const std::string format = match[1].str() + match[2].str() + match[3].str();
        if (format.empty()) {
            text.clear();
            return;
        }
        const std::time_t when = static_cast<std::time_t>(internal.signTime);
        std::tm local{};
        localtime_r(&when, &local);
        std::string buffer(format.size() + 100, '\0');
        const std::size_t written = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
        // Nothing written means the date did not fit: the line stays as it was.
        if (written == 0)
            return;
        buffer.resize(written);
        text = buffer;
    } catch (...) {
        QLOG_VERBOSE << "Catch on AddSignTime";
    }
}

std::string signFile(SignOptions& options, InternalSignOptions& internal)
{
    initLogger();
    QLOG_VERBOSE << "[F] signFile " << Core::log::plain(options.file);
    const bool pdf = isPdf(options.file);
    if (options.attachType == SignAttachType::Detached) {
        if (sameFile(options.outputFile, options.file))
            options.outputFile += ".sgn";
    } else {
        using D = SignTypeDeterminator;
        if (presentButNotRegular(options.file))
            return unreadableInput(options.file);
        const auto formats = D::getSignFormats(options.file);
        if (D::isMixedSign(formats))
            return errorText("tr{У входного файла существуют прикрепленная и открепленная подписи одновременно!}");
        if (formats.front().format == D::DetachedSign)
            return errorText("tr{У файла существует открепленная подпись!}");
        // An output that is no regular file holds no signature to look at.
        if (!presentButNotRegular(options.outputFile) && D::isMixedSign(D::getSignFormats(options.outputFile)))
            return errorText("tr{У выходного файла существуют прикрепленная и открепленная подписи одновременно!}");
        // Any other file gets a detached signature for PAdES: it never takes
        // the document's place.
        if (options.attachType == SignAttachType::PAdES && !pdf && sameFile(options.outputFile, options.file))
            options.outputFile += ".sgn";
    }
    if (presentButNotRegular(options.file))
        return unreadableInput(options.file);
    const std::shared_ptr<ISign> signer = CryptoProviderFactory::getSigner(options.provider);
    if (!signer)
        return noSigner(true);
    RequestApiResultPtr result;
    if (!pdf) {
        result = DefaultSigner(signer).sign(options, internal);
    } else if (options.attachType == SignAttachType::PAdES) {
        result = PAdESTypeSigner(signer, verifyPdf).sign(options, internal);
    } else if (options.attachType == SignAttachType::Attached || options.attachType == SignAttachType::Detached) {
        // A document whose stamp could not be drawn is not signed: the
        // signature would cover something other than what was asked for.
        result = signWholePdf(signer, options, internal);
    } else {
        QLOG_ERROR << "Формат для создания подписи не определен!";
        return errorText("tr{Формат для создания подписи не определен!}");
    }
    if (!succeeded(result))
        return failureText(result);
    return base64DataText(Core::base64::encode(options.outputFile.string()));
}

std::string cosignFile(SignOptions& options, InternalSignOptions& internal)
{
    initLogger();
    QLOG_VERBOSE << "[F] cosignFile";
    using D = SignTypeDeterminator;
    if (presentButNotRegular(options.file))
        return unreadableInput(options.file);
    const auto formats = D::getSignFormats(options.file);
    if (D::isMixedSign(formats))
        return errorText("tr{У файла существуют прикрепленная и открепленная подписи одновременно!}");
    switch (formats.front().format) {
    case D::DetachedSign:
        options.attachType = SignAttachType::Detached;
        break;
    case D::AttachedSign:
    case D::CpPdfSign:
        options.attachType = SignAttachType::Attached;
        break;
    case D::PAdESSign:
        options.attachType = SignAttachType::PAdES;
        break;
    case D::PdfWithoutSign:
        return errorText("tr{Документ не имеет подписи.}");
    }
    const std::shared_ptr<ISign> signer = CryptoProviderFactory::getSigner(options.provider);
    if (!signer)
        return noSigner(true);
    const RequestApiResultPtr result = options.attachType == SignAttachType::PAdES
        ? PAdESTypeSigner(signer, verifyPdf).sign(options, internal)
        : DefaultSigner(signer).sign(options, internal);
    if (!succeeded(result))
        return failureText(result);
    return replyText(nullptr, nullptr);
}

std::string signData(SignOptions& options, InternalSignOptions& internal, const std::string& base64Data)
{
    initLogger();
    QLOG_VERBOSE << "[F] signData";
    const std::shared_ptr<ISign> signer = CryptoProviderFactory::getSigner(options.provider);
    if (!signer)
        return noSigner(false);
    const std::string decoded = Core::base64::decode(base64Data);
    const std::vector<unsigned char> data(decoded.begin(), decoded.end());
    std::vector<unsigned char> out;
    const RequestApiResultPtr result = options.cosign ? signer->addCoSign(data, out, options, internal)
                                                      : signer->signMessage(data, out, options, internal);
    if (!succeeded(result))
        return failureText(result);
    return base64DataText(Core::base64::encode(std::string(out.begin(), out.end())));
}

void parseSignRequest(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseSignRequest";
    try {
        const json& args = request.at("args");
        if (!checkJsonParametersExists(args, "sign_info")) {
            result = errorText("tr{Request without sign_info}");
        } else {
            SignOptions options;
            from_json(args, options);
            options.hasWatermark = !options.watermark.strings.empty();
            InternalSignOptions internal;
            internal.signTime =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            boost::regex pattern(R"((.*)<\s*sign_date\s*:(.*)>(.*))");
            for (auto& line : options.watermark.strings) {
                if (line.text.find('<') != std::string::npos && line.text.find('>') != std::string::npos)
                    addSignTime(line.text, pattern, internal);
            }
            if (!options.document.empty())
                result = signData(options, internal, options.document);
            else if (std::string refused = refuseCertifiedPdf(options); !refused.empty())
                result = std::move(refused);
            else if (options.cosign)
                result = cosignFile(options, internal);
            else
                result = signFile(options, internal);
        }
    } catch (...) {
        QLOG_ERROR << "parseSignRequest internal unhandled error";
        result.clear();
    }
    QLOG_WARNING << replyForLog(result);
}

} // namespace Quor::Crypto
