// The module's JSON entry: one request in, one reply out, never an exception.

#include "parseRequest.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/cp/CryptoProLibApi.h"
#include "quor/crypto/logger.h"
#include "requestHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <optional>
#include <string_view>

namespace Quor::Crypto {

namespace {

using Handler = void (*)(const json&, std::string&);

struct Method {
    std::string_view name;
    Handler handler;
};

const Method kMethods[] = {
    {"get_list", &parseGetList},
    {"get_providers", &parseGetProviders},
    {"log", &parseLog},
    {"verify", &parseVerifyRequest},
    {"sign", &parseSignRequest},
    {"version", &parseVersion},
    {"tbv_version", &parseVersion},
    {"is_cryptopro_installed", &parseIsCryptoproInstalled},
    {"get_file_on_base64", &parseGetFileOnBase64},
    {"save_file", &parseSaveFileFromBase64},
    {"exists", &parseFileExists},
    {"extract", &parseExtractRequest},
};

// Error replies of the dispatcher may quote request bytes that are not UTF-8.
void writeFailure(std::string& result, const std::string& message)
{
    std::string text =
        json{{"data", nullptr}, {"error", json::array({message})}}.dump(-1, ' ', false, json::error_handler_t::replace);
    result.swap(text);
}

void dispatch(const json& document, std::string& result)
{
    if (!checkJsonParametersExists(document, "method") || !checkJsonParametersExists(document, "args")) {
        writeFailure(result, "tr{Request not contains param 'method' or 'args'}");
        return;
    }
    const std::string method = document.at("method").get<std::string>();
    for (const Method& m : kMethods) {
        if (m.name == method) {
            m.handler(document, result);
            return;
        }
    }
    QLOG_WARNING << "Unknown input JSON method: " << method;
    writeFailure(result, "tr{Unknown input JSON method:} " + method);
}

void run(const std::string& request, std::string& result)
{
    // Parsed before the call record, so that the record shows the request in
    // its log form; a parse error is answered after the provider is loaded.
    std::optional<json> document;
    std::optional<json::parse_error> parseError;
    try {
        document = parseRequest(request);
    } catch (const json::parse_error& e) {
        parseError.emplace(e);
    }
    QLOG_INFO << "[F] executeJsonRequest: "
              << (document ? forLog(*document).dump(-1, ' ', false, json::error_handler_t::replace) : forLog(request));
    QLOG_INFO << (CryptoProLibApi::instance().isLoaded() ? "CP API Load SUCCESS" : "CP API Load FAIL");
    try {
        if (parseError)
            throw *parseError;
        dispatch(*document, result);
    } catch (const json::exception& e) {
        QLOG_ERROR << "JSON Exception: " << e.what();
        writeFailure(result, std::string("tr{JSON Exception:} ") + e.what());
    } catch (const std::exception& e) {
        QLOG_ERROR << "Exception: " << e.what();
        writeFailure(result, std::string("tr{Exception:} ") + e.what());
    } catch (...) {
        QLOG_ERROR << "Unknown exception";
        writeFailure(result, "tr{Unknown exception}");
    }
}

} // namespace

extern "C" bool executeJsonRequest(const std::string& request, std::string& result)
{
    // Every call starts from an empty reply: a handler that writes nothing
    // must not leave the previous request's verdict as its answer.
    result.clear();
    try {
        initLogger();
        run(request, result);
        if (!result.empty()) {
            QLOG_INFO << "Exit with result: " << replyForLog(result);
            return true;
        }
        QLOG_ERROR << "Result empty, Exit.";
        writeFailure(result, "tr{Nothing for do.}");
        return false;
    } catch (const std::exception& e) {
        // Not even a failing log record may leave the module.
        writeFailure(result, std::string("tr{Exception:} ") + e.what());
        return true;
    } catch (...) {
        writeFailure(result, "tr{Unknown exception}");
        return true;
    }
}

std::string executeCommandsFromFile(const std::string& path)
{
    QLOG_VERBOSE << "[F] executeCommandsFromFile: " << path;
    boost::system::error_code ec;
    if (!boost::filesystem::exists(path, ec)) {
        QLOG_ERROR << "File: " << path << " is not exists!";
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    std::string transcript;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0)
            continue;
        std::string result;
        executeJsonRequest(line, result);
        transcript += result;
        transcript += "\n\n";
    }
    return transcript;
}

} // namespace Quor::Crypto
