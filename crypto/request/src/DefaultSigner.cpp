#include "quor/crypto/DefaultSigner.h"

#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/fstools.h"

#include <boost/filesystem/operations.hpp>
#include <string_view>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

RequestApiResultPtr failure(const std::string& message)
{
    auto result = std::make_shared<RequestApiResult>();
    result->errors.push_back(message);
    return result;
}

} // namespace

DefaultSigner::DefaultSigner(const std::shared_ptr<ISign>& signer)
    : signer_(signer)
{
}

RequestApiResultPtr DefaultSigner::sign(const SignOptions& options, InternalSignOptions& internal)
{
    QLOG_INFO << "[M] DefaultSigner::sign";
    // A new signature is made over the file read once into memory that is
    // not cleared first, and written from where the signer made it: a large
    // attached one is never copied.
    std::vector<unsigned char> message;
    fstools::FileBytes document;
    if (options.cosign ? !fstools::readFileToVector(options.file, message)
                       : !fstools::readFileToBytes(options.file, document))
        return failure("Не удалось прочитать файл");
    std::vector<unsigned char> cosigned;
    SignatureBytesPtr signature;
    RequestApiResultPtr result = options.cosign
        ? signer_->addCoSign(message, cosigned, options, internal)
        : signer_->signMessageBytes({DataPiece{document.data(), document.size()}}, signature, options, internal);
    const std::string_view output = signature
        ? std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size())
        : std::string_view(reinterpret_cast<const char*>(cosigned.data()), cosigned.size());
    const bool failed = !result || !result->success;
    if (failed && (!options.saveWithErrors || output.empty()))
        return result ? result : std::make_shared<RequestApiResult>();
    if (output.empty()) {
        QLOG_WARNING << "There is nothing to save";
        return failure("Не удалось сохранить файл");
    }
    // Whether the output is the input under another name is known only
    // before the output is written.
    const bool intoInput = Core::fstools::sameFile(options.outputFile, options.file);
    if (!fstools::saveBytesToFile(options.outputFile, output))
        return failure("Не удалось сохранить файл");
    // The attached signature now holds the document: the input goes.
    if (!options.cosign && !intoInput && options.attachType == SignAttachType::Attached && fs::exists(options.file) &&
        !fs::remove(options.file))
        return failure("Не удалось удалить файл");
    return result;
}

} // namespace Quor::Crypto
