// Files to and from the editor as Base64 text, and the existence test.

#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/RequestApiResult.h"
#include "quor/crypto/fstools.h"
#include "requestHelpers.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

std::string getFileAsBase64(const fs::path& path)
{
    QLOG_VERBOSE << "[F] getFileAsBase64: " << Core::log::plain(path);
    std::string text;
    if (!Core::fstools::readFileAsBase64(path, text))
        return errorText("tr{Error convert to base64}");
    return base64DataText(text);
}

std::string saveFileFromBase64String(const fs::path& path, const std::string& base64)
{
    QLOG_VERBOSE << "[F] saveFileFromBase64String: " << Core::log::plain(path);
    QLOG_VERBOSE << "[F] saveFileFromBase64: " << Core::log::plain(path);
    RequestApiResult outcome;
    outcome.success = fstools::saveBytesToFile(path, Core::base64::decode(base64));
    return json(outcome).dump();
}

void parseGetFileOnBase64(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetFileOnBase64";
    try {
        const json& args = request.at("args");
        if (checkJsonParametersExists(args, "file")) {
            result = getFileAsBase64(getPathFromBase64(args.at("file").get<std::string>()));
            return;
        }
    } catch (const boost::exception& e) {
        result = errorText(boost::diagnostic_information(e));
        return;
    } catch (const std::exception& e) {
        result = errorText(e.what());
        return;
    } catch (...) {
    }
    result = errorText("tr{parseGetFileOnBase64 internal unhandled error}");
}

void parseSaveFileFromBase64(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseSaveFileFromBase64";
    const json& args = request.at("args");
    if (!checkJsonParametersExists(args, "file") || !checkJsonParametersExists(args, "data")) {
        result = errorText("tr{parseSaveFileFromBase64 internal unhandled error}");
        return;
    }
    const json& data = args.at("data");
    if (!data.is_string())
        data.get<std::string>(); // the library's "type must be string" error
    result = saveFileFromBase64String(
        getPathFromBase64(args.at("file").get<std::string>()), data.get_ref<const std::string&>());
}

void parseFileExists(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseFileExists";
    const json& args = request.at("args");
    if (!checkJsonParametersExists(args, "file")) {
        result = errorText("tr{Param 'file' in 'args' is not exists}");
        return;
    }
    boost::system::error_code ec;
    result = replyText(fs::exists(getPathFromBase64(args.at("file").get<std::string>()), ec), nullptr);
}

} // namespace Quor::Crypto
