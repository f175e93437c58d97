#include "quor/crypto/DefaultSigner.h"

#include "quor/core/log.h"
#include "quor/crypto/fstools.h"

#include <boost/filesystem/operations.hpp>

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
    std::vector<unsigned char> input;
    if (!fstools::readFileToVector(options.file, input))
        return failure("Не удалось прочитать файл");
    std::vector<unsigned char> output;
    RequestApiResultPtr result = options.cosign ? signer_->addCoSign(input, output, options, internal)
                                                : signer_->signMessage(input, output, options, internal);
    const bool failed = !result || !result->success;
    if (failed && (!options.saveWithErrors || output.empty()))
        return result ? result : std::make_shared<RequestApiResult>();
    if (!fstools::saveVectorToFile(options.outputFile, output))
        return failure("Не удалось сохранить файл");
    // The attached signature now holds the document: the input goes.
    if (!options.cosign && options.outputFile != options.file && options.attachType == SignAttachType::Attached &&
        fs::exists(options.file) && !fs::remove(options.file))
        return failure("Не удалось удалить файл");
    return result;
}

} // namespace Quor::Crypto
