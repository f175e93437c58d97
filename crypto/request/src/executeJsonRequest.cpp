// The module's JSON entry on the shared frame, and the command-file runner.

#include "parseRequest.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/cp/CryptoProLibApi.h"
#include "quor/crypto/logger.h"
#include "quor/frame/plugin.h"
#include "requestHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>

namespace Quor::Crypto {

namespace {

void logProviderState()
{
    // Runs before each dispatch, through beforeDispatch below, so each request's log shows whether
    // the library was loaded.
    QLOG_INFO << (CryptoProLibApi::instance().isLoaded() ? "CP API Load SUCCESS" : "CP API Load FAIL");
}

// The request in the per-call record: parsed and shown in its log form, or
// the text as a whole when it does not parse.
std::string requestForLog(const std::string& text, const json* parsed)
{
    // When the request parses, its log form is dumped on one line, with invalid UTF-8 replaced
    // instead of throwing; otherwise the raw text is logged with its passwords masked.
    return parsed ? forLog(*parsed).dump(-1, ' ', false, json::error_handler_t::replace)
                  : forLog(Core::frame::passwordsMaskedForLog(text));
}

const Core::frame::Module& module()
{
    // As a function-local static, the table is built once, on the first request, and C++ makes
    // that initialisation thread-safe.
    static const Core::frame::Module m = [] {
        // Maps each method name to its handler; "version" and "tbv_version" share one handler.
        Core::frame::Module def("[F] executeJsonRequest: ",
            {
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
                {"signature_report", &parseSignatureReportRequest},
            },
            &initLogger);
        def.messages.envelope = "tr{Request not contains param 'method' or 'args'}";
        def.messages.unknownMethod = "tr{Unknown input JSON method:} ";
        def.messages.jsonException = "tr{JSON Exception:} ";
        def.messages.exception = "tr{Exception:} ";
        def.messages.unknownException = "tr{Unknown exception}";
        def.messages.nothingForDo = "tr{Nothing for do.}";
        def.callRecordWithRequest = true;
        def.logExitResult = true;
        def.beforeDispatch = &logProviderState;
        // With this parser the document of "save_file" stays in the request text instead of being
        // copied into the parsed value.
        def.parse = &parseRequestInPlace;
        // Parsing before the call record is written is what lets requestForLog receive the parsed
        // value instead of the raw text.
        def.parseBeforeCallRecord = true;
        // The cast picks the forLog overload that takes json, since forLog is also called on a
        // string above.
        def.logForms = {&requestForLog, &replyForLog, static_cast<json (*)(const json&)>(&forLog)};
        return def;
    }();
    return m;
}

} // namespace

QUOR_DEFINE_JSON_ENTRY(executeJsonRequest, module())

std::string executeCommandsFromFile(const std::string& path)
{
    QLOG_VERBOSE << "[F] executeCommandsFromFile: " << path;
    boost::system::error_code ec;
    // The error_code overload makes an unreadable path count as missing instead of throwing; the
    // result is then an empty transcript.
    if (!boost::filesystem::exists(path, ec)) {
        QLOG_ERROR << "File: " << path << " is not exists!";
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    std::string transcript;
    std::string line;
    // Each line is one whole request; empty lines and lines starting with "//" are skipped, since
    // rfind at position 0 is a prefix test.
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0)
            continue;
        std::string result;
        // The bool is ignored: result holds the error text anyway, and each result is followed by
        // a blank line.
        executeJsonRequest(line, result);
        transcript += result;
        transcript += "\n\n";
    }
    return transcript;
}

} // namespace Quor::Crypto
