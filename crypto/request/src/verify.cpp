// The "verify" request: a signed file on disk, or a signed message in the
// request, checked by every provider that may verify it.

#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/SignTypeDeterminator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/logger.h"
#include "requestHelpers.h"

namespace fs = boost::filesystem;

namespace Quor::Crypto {

// CryptoPro first when it is available, then Native; or the one provider named.
std::vector<CryptoProvider> verificationProviders(CryptoProvider provider)
{
    // With no provider named, every available provider is tried in the factory's order.
    if (provider == CryptoProvider::Unknown)
        return CryptoProviderFactory::getAvaibleCryptoproviderList();
    return {provider};
}

namespace {

json signersJson(const SignInfoList& list)
{
    json out = json::array();
    for (const SignInfoPtr& info : list)
        out.push_back(info);
    return out;
}

json errorsJson(const std::list<std::string>& errors)
{
    json out = json::array();
    for (const std::string& e : errors)
        out.push_back(e);
    return out;
}

// A result with a null or empty signer list counts as having no signers.
bool hasSigners(const ResultWithSigners& r) { return r.signInfoList && !r.signInfoList->empty(); }

} // namespace

std::string verifySign(const fs::path& file, CryptoProvider provider)
{
    initLogger();
    QLOG_VERBOSE << "[F] verifySign";
    // A pipe or a device is never opened: it is a file that cannot be read.
    if (Core::fstools::checkRegularFile(file) == Core::fstools::ReadStatus::notRegular) {
        QLOG_ERROR << "Not a regular file, not read: " << Core::log::plain(file);
        return errorText("Error load file: " + file.string() + " is empty or not exists");
    }
    SignInfoList signers;
    std::list<std::string> errors;
    for (const CryptoProvider p : verificationProviders(provider)) {
        const VerifySignResultPtr r = SignTypeDeterminator().verifySign(file, p);
        if (!r)
            continue;
        // A result with neither signers nor errors ends the search at once with
        // {"data":null,"error":null}, and later providers are not asked.
        if (!r->signInfoList && r->errors.empty())
            return replyText(nullptr, nullptr);
        if (!hasSigners(*r)) {
            for (const std::string& e : r->errors) {
                // This message is dropped, so a provider with no verifier adds no error to the
                // reply.
                if (e != "tr{Verifier is null.}")
                    errors.push_back(e);
            }
            continue;
        }
        if (r->errors.empty())
            return replyText(signersJson(*r->signInfoList), nullptr);
        // Signers found alongside errors are kept, and the next provider is still tried.
        signers.insert(signers.end(), r->signInfoList->begin(), r->signInfoList->end());
    }
    // Example: one provider gives no signers with error "x" and the rest give null, so the reply
    // is {"data":null,"error":["x"]}. If nothing was collected at all, data is an empty array.
    if (signers.empty())
        return errors.empty() ? replyText(json::array(), nullptr) : replyText(nullptr, errorsJson(errors));
    return replyText(signersJson(signers), errors.empty() ? json(nullptr) : errorsJson(errors));
}

std::string verifySign(
    const std::string& document, const std::string& signature, bool attached, CryptoProvider provider)
{
    initLogger();
    QLOG_VERBOSE << "[F] verifySignData";
    SignInfoList signers;
    SignInfoList chain;
    std::list<std::string> errors;
    // The document is always decoded. The signature is decoded only for a detached check and is
    // ignored when the message is attached.
    const std::string d = Core::base64::decode(document);
    const std::vector<unsigned char> data(d.begin(), d.end());
    std::vector<unsigned char> sign;
    if (!attached) {
        const std::string s = Core::base64::decode(signature);
        sign.assign(s.begin(), s.end());
    }
    // nlohmann::json sorts object keys, so the reply reads "chain", "data", "error". The strict
    // handler throws on invalid UTF-8, and parseVerifyRequest then clears the result.
    auto answer = [&](const json& data, const json& error) {
        json reply = {{"chain", signersJson(chain)}, {"data", data}, {"error", error}};
        return reply.dump(-1, ' ', false, json::error_handler_t::strict);
    };
    for (const CryptoProvider p : verificationProviders(provider)) {
        const std::shared_ptr<IVerify> verifier = CryptoProviderFactory::getVerifycator(p);
        if (!verifier)
            continue;
        const VerifySignResultPtr r =
            attached ? verifier->verifyAttachedSign(data) : verifier->verifyDetachedSign(sign, data);
        if (!r)
            continue;
        if (!r->signInfoList && r->errors.empty())
            return answer(nullptr, nullptr);
        if (!hasSigners(*r)) {
            // Here every error is kept, and a chain is taken only from results that carry no
            // errors.
            if (!r->errors.empty())
                errors.insert(errors.end(), r->errors.begin(), r->errors.end());
            else if (r->chain)
                chain.insert(chain.end(), r->chain->begin(), r->chain->end());
            continue;
        }
        if (r->errors.empty())
            return answer(signersJson(*r->signInfoList), nullptr);
        signers.insert(signers.end(), r->signInfoList->begin(), r->signInfoList->end());
        // Chains of results that did find signers are added to those gathered before.
        if (r->chain)
            chain.insert(chain.end(), r->chain->begin(), r->chain->end());
    }
    // Errors without any signer give the plain two-member reply with no chain.
    if (signers.empty() && !errors.empty())
        return replyText(nullptr, errorsJson(errors));
    // When nothing was found and nothing failed, the reply is {"chain":[],"data":[],"error":null}.
    return answer(signersJson(signers), errors.empty() ? json(nullptr) : errorsJson(errors));
}

void parseVerifyRequest(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseVerifyRequest";
    // All key checks run before the try. Each missing key only adds an error record to the log.
    const json& args = request.at("args");
    const bool hasFile = checkJsonParametersExists(args, "file");
    const bool hasProvider = checkJsonParametersExists(args, "provider");
    const bool hasDocument = checkJsonParametersExists(args, "document");
    const bool hasSignature = checkJsonParametersExists(args, "signature");
    const bool hasAttached = checkJsonParametersExists(args, "attached");
    try {
        const CryptoProvider provider =
            hasProvider ? args.at("provider").get<CryptoProvider>() : CryptoProvider::Unknown;
        // "file" takes precedence over "document". With neither, result stays as it was.
        if (hasFile) {
            result = verifySign(getPathFromBase64(args.at("file").get<std::string>()), provider);
        } else if (hasDocument) {
            // A missing signature becomes empty text, which decodes to no bytes.
            const std::string signature = hasSignature ? args.at("signature").get<std::string>() : std::string();
            // "attached" must be a JSON boolean. The text "true" throws, and the result is
            // cleared.
            const bool attached = hasAttached ? args.at("attached").get<bool>() : false;
            result = verifySign(args.at("document").get<std::string>(), signature, attached, provider);
        }
    } catch (...) {
        QLOG_ERROR << "parseVerifyRequest internal unhandled error";
        result.clear();
    }
}

} // namespace Quor::Crypto
