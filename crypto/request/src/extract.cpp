// The "extract" request: the content of an attached signature, written to
// the temporary folder.

#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/SignTypeDeterminator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/fstools.h"
#include "quor/crypto/logger.h"
#include "requestHelpers.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

std::vector<CryptoProvider> verificationProviders(CryptoProvider provider);

namespace {

// The extracter of the named provider; without a name, the first provider
// of the verification list that has one.
std::shared_ptr<IExtract> extracterFor(CryptoProvider provider)
{
    for (const CryptoProvider p : verificationProviders(provider)) {
        if (auto extracter = CryptoProviderFactory::getExtracter(p))
            return extracter;
    }
    return nullptr;
}

// Something at `path` that belongs to another user (a file or a link planted
// in the shared temporary folder) is never written over.
bool ownedByAnotherUser(const fs::path& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

} // namespace

std::string extractData(const fs::path& file, CryptoProvider provider)
{
    initLogger();
    QLOG_VERBOSE << "[F] ExtractData";
    const fs::path temp = fs::temp_directory_path();
    const auto [isSign, extension] = SignTypeDeterminator::isSignExtension(file);
    if (!isSign && !boost::algorithm::iequals(extension, ".pdf"))
        return errorText("tr{Расширение файла не соответствует подписи!}");
    const fs::path output = temp.string() + "/" + file.stem().string();
    const std::shared_ptr<IExtract> extracter = extracterFor(provider);
    if (!extracter) {
        QLOG_ERROR << "Объект извлечения данных пуст!";
        return errorText("tr{Объект извлечения данных пуст!}");
    }
    std::vector<unsigned char> message;
    if (!fstools::readFileToVector(file, message))
        return errorText("tr{Не удалось прочитать файл}");
    std::vector<unsigned char> content;
    const RequestApiResultPtr r = extracter->extractMessage(message, content);
    if (r && !r->success) {
        json errors = json::array();
        for (const std::string& e : r->errors)
            errors.push_back(e);
        return replyText(nullptr, errors);
    }
    if (content.empty())
        return errorText("tr{Извлеченные данные пусты!}");
    if (ownedByAnotherUser(output)) {
        QLOG_ERROR << "Refused to write " << Core::log::plain(output) << ": it belongs to another user";
        return errorText("tr{Ошибка сохранения файла!}");
    }
    // Other users can list the temporary folder: the content is readable by
    // its owner only, and a link planted under its name is replaced, never
    // followed.
    const Core::fstools::WriteOptions privateFile{
        0600, Core::fstools::ExistingMode::replace, Core::fstools::LinkAtTarget::replace, false};
    if (!Core::fstools::saveBytesToFile(
            output, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), privateFile))
        return errorText("tr{Ошибка сохранения файла!}");
    return base64DataText(Core::base64::encode(output.string()));
}

void parseExtractRequest(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseExtractRequest";
    const json& args = request.at("args");
    const bool hasFile = checkJsonParametersExists(args, "file");
    const bool hasProvider = checkJsonParametersExists(args, "provider");
    if (!hasFile)
        return;
    try {
        const CryptoProvider provider =
            hasProvider ? args.at("provider").get<CryptoProvider>() : CryptoProvider::Unknown;
        result = extractData(getPathFromBase64(args.at("file").get<std::string>()), provider);
    } catch (...) {
        QLOG_ERROR << "parseExtractRequest internal unhandled error";
        result.clear();
    }
}

} // namespace Quor::Crypto
