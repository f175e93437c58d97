// The "sign" request: signing a file, co-signing it, signing given bytes.

#include "quor/core/base64.h"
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
#include <boost/regex.hpp>
#include <chrono>
#include <ctime>

namespace fs = boost::filesystem;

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

// A PDF signed with a CAdES signature of the whole file: the stamp (when
// requested) is drawn first. Attached: a stamped copy at "output_file" is
// what gets signed, into that name + ".sig". Detached: "file" is stamped in
// place when a stamp is requested. Returns the stamping's failure, or null when signing can go on.
RequestApiResultPtr preparePdf(
    const std::shared_ptr<ISign>& signer, SignOptions& options, InternalSignOptions& internal)
{
    PAdESTypeSigner stamper(signer);
    if (options.attachType == SignAttachType::Attached) {
        const RequestApiResultPtr stamped = stamper.addWatermarkToPdf(options, internal);
        if (!succeeded(stamped))
            return stamped;
        options.file = options.outputFile;
        options.outputFile += ".sig";
        return nullptr;
    }
    // Without a stamp there is nothing to draw: the document keeps its bytes
    // (a rewrite would break the signatures it may already hold).
    if (!options.hasWatermark)
        return nullptr;
    SignOptions inPlace = options;
    inPlace.outputFile = inPlace.file;
    const RequestApiResultPtr stamped = stamper.addWatermarkToPdf(inPlace, internal);
    return succeeded(stamped) ? nullptr : stamped;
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
        if (options.outputFile == options.file)
            options.outputFile += ".sgn";
    } else {
        using D = SignTypeDeterminator;
        const auto formats = D::getSignFormats(options.file);
        if (D::isMixedSign(formats))
            return errorText("tr{У входного файла существуют прикрепленная и открепленная подписи одновременно!}");
        if (formats.front().format == D::DetachedSign)
            return errorText("tr{У файла существует открепленная подпись!}");
        if (D::isMixedSign(D::getSignFormats(options.outputFile)))
            return errorText("tr{У выходного файла существуют прикрепленная и открепленная подписи одновременно!}");
        // Any other file gets a detached signature for PAdES: it never takes
        // the document's place.
        if (options.attachType == SignAttachType::PAdES && !pdf && options.outputFile == options.file)
            options.outputFile += ".sgn";
    }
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
        if (const RequestApiResultPtr failed = preparePdf(signer, options, internal))
            return failureText(failed);
        result = DefaultSigner(signer).sign(options, internal);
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
