// Certificates of the personal store and the available providers.

#include "quor/core/log.h"
#include "quor/crypto/Certificate.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/cp/ICertificateStorage.h"
#include "requestHelpers.h"

namespace Quor::Crypto {

namespace {

// The reply for one list of certificates taken from the provider's store.
template <class TakeList>
std::string certificatesReply(CryptoProvider provider, TakeList takeList)
{
    try {
        const auto storage = CryptoProviderFactory::getStorage(provider);
        // A null storage for the provider is an error reply, not an exception.
        if (!storage)
            return errorText("tr{Certificate storage is null}");
        const auto list = takeList(*storage);
        // An empty list is also an error reply, so a caller never gets an empty data array.
        if (!list || list->empty())
            return errorText("tr{Certificates not found}");
        // Each certificate goes in through its own JSON conversion; replyText with a null error
        // builds the success reply.
        json data = json::array();
        for (const auto& certificate : *list)
            data.push_back(certificate);
        return replyText(data, nullptr);
    } catch (const json::exception& e) {
        QLOG_ERROR << "JSON Exception: " << e.what();
        return errorText(e.what());
    } catch (const std::exception& e) {
        QLOG_ERROR << "Exception: " << e.what();
        return errorText(e.what());
    }
}

} // namespace

std::string getCertificateList(CryptoProvider provider)
{
    QLOG_VERBOSE << "[F] getCertificateList";
    return certificatesReply(provider, [](ICertificateStorage& s) { return s.getCertificatesList(); });
}

std::string findCertificate(const std::string& text, CryptoProvider provider)
{
    QLOG_VERBOSE << "[F] findCertificate: " << text;
    // The lambda captures text by reference; that is sound only because certificatesReply calls it
    // before this function returns.
    return certificatesReply(provider, [&](ICertificateStorage& s) { return s.findCertificateByString(text); });
}

std::string getProviderList()
{
    json data = json::array();
    // There is no try block here, so an exception from the factory or from the conversion reaches
    // the caller.
    for (const CryptoProvider p : CryptoProviderFactory::getAvaibleCryptoproviderList())
        data.push_back(p);
    return replyText(data, nullptr);
}

void parseGetList(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetList";
    const json& args = request.at("args");
    if (!checkJsonParametersExists(args, "provider")) {
        result = errorText("tr{Param 'provider' in 'args' is not exists}");
        return;
    }
    // The conversion to CryptoProvider throws on a value it cannot map, and that exception leaves
    // this handler.
    result = getCertificateList(args.at("provider").get<CryptoProvider>());
}

void parseGetProviders(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetProviders";
    result = getProviderList();
}

} // namespace Quor::Crypto
