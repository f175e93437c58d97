/*
 * Reads a signature file whole into memory and hands its bytes to the IVerify given at
 * construction: alone as an attached signature, or with the document's bytes as a detached one. A
 * file that cannot be read never reaches the verifier; the caller gets a result holding only a
 * load error naming that file.
 */
#include "quor/crypto/DefaultSignVerifycator.h"

#include "quor/core/log.h"
#include "quor/crypto/fstools.h"

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

// Any false from readFileToVector gives this one message, so an empty file and a missing one are
// reported alike; the result has no signers.
VerifySignResultPtr loadError(const fs::path& file)
{
    auto result = std::make_shared<ResultWithSigners>();
    result->errors.push_back("Error load file: " + file.string() + " is empty or not exists");
    return result;
}

} // namespace

DefaultSignVerifycator::DefaultSignVerifycator(std::shared_ptr<IVerify> verifier)
    : verifier_(std::move(verifier))
{
}

VerifySignResultPtr DefaultSignVerifycator::verify(const fs::path& signFile)
{
    QLOG_VERBOSE << "[M] DefaultSignVerifycator::verifySign " << Core::log::plain(signFile);
    std::vector<unsigned char> message;
    if (!fstools::readFileToVector(signFile, message))
        return loadError(signFile);
    return verifier_->verifyAttachedSign(message);
}

// The signature file is read first, so when neither file can be read the error names the signature
// file.
VerifySignResultPtr DefaultSignVerifycator::verify(const fs::path& signFile, const fs::path& originalFile)
{
    QLOG_VERBOSE << "[M] DefaultSignVerifycator::verifySign signFile: " << Core::log::plain(signFile)
                 << " originalFile: " << Core::log::plain(originalFile);
    std::vector<unsigned char> signature;
    if (!fstools::readFileToVector(signFile, signature))
        return loadError(signFile);
    std::vector<unsigned char> document;
    if (!fstools::readFileToVector(originalFile, document))
        return loadError(originalFile);
    return verifier_->verifyDetachedSign(signature, document);
}

} // namespace Quor::Crypto
