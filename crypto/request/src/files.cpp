// Files to and from the editor as Base64 text, and the existence test.

#include "parseRequest.h"
#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor/crypto/RequestApiResult.h"
#include "requestHelpers.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <limits>
#include <string_view>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

std::string getFileAsBase64(const fs::path& path)
{
    QLOG_VERBOSE << "[F] getFileAsBase64: " << Core::log::plain(path);
    QLOG_VERBOSE << "[F] readFileAsBase64: " << Core::log::plain(path);
    std::string bytes;
    std::string why;
    // With the limit at its maximum, size is never a reason to refuse; every status other than ok
    // yields the error reply, and the reason goes only to the log.
    if (Core::fstools::readRegularFile(path, std::numeric_limits<std::size_t>::max(), bytes, &why) !=
        Core::fstools::ReadStatus::ok) {
        QLOG_ERROR << "Open file: " << path << " error: " << why;
        return errorText("tr{Error convert to base64}");
    }
    // The reply is written around the Base64 text in one buffer: a document
    // is encoded once and never copied.
    static constexpr char kHead[] = "{\"data\":\"";
    static constexpr char kTail[] = "\",\"error\":null}";
    // The buffer is sized for the encoded length; sizeof minus 1 leaves out each literal's
    // terminating null. Example: 3 bytes encode to 4 characters, so 9 for the head, 4, and 15 for
    // the tail make 28.
    std::string reply(sizeof kHead - 1 + Core::base64codec::encodedLength(bytes.size()) + sizeof kTail - 1, '\0');
    std::memcpy(reply.data(), kHead, sizeof kHead - 1);
    const std::size_t n = Core::base64codec::encode(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reply.data() + sizeof kHead - 1);
    std::memcpy(reply.data() + sizeof kHead - 1 + n, kTail, sizeof kTail - 1);
    // The reply is trimmed to the count that encode reports having written, with the tail placed
    // straight after it.
    reply.resize(sizeof kHead - 1 + n + sizeof kTail - 1);
    return reply;
}

namespace {

std::string saveBase64Text(const fs::path& path, std::string_view base64)
{
    QLOG_VERBOSE << "[F] saveFileFromBase64String: " << Core::log::plain(path);
    RequestApiResult outcome;
    // The bytes go to a new file as they are decoded, never held whole; it
    // replaces the file only when the whole text was valid Base64.
    outcome.success = Core::fstools::saveFileFromBase64(path, base64);
    // Only success is set, so the reply's errors stay empty whether the save worked or not.
    return json(outcome).dump();
}

} // namespace

std::string saveFileFromBase64String(const fs::path& path, const std::string& base64)
{
    // Passing the string as a string_view hands over the text without copying it.
    return saveBase64Text(path, base64);
}

void parseGetFileOnBase64(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetFileOnBase64";
    // An exception of either kind becomes an error reply with its own message; a missing "file" or
    // an unknown exception falls through to the generic message below.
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
    // A missing "file" or "data" gets the same generic text as the other handler's fallback.
    if (!checkJsonParametersExists(args, "file") || !checkJsonParametersExists(args, "data")) {
        result = errorText("tr{parseSaveFileFromBase64 internal unhandled error}");
        return;
    }
    const json& data = args.at("data");
    if (!data.is_string())
        data.get<std::string>(); // the library's "type must be string" error
    result = saveBase64Text(getPathFromBase64(args.at("file").get<std::string>()), requestString(data));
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
    // With the error_code overload, an error reads as false instead of throwing, and the reply's
    // data is that boolean.
    result = replyText(fs::exists(getPathFromBase64(args.at("file").get<std::string>()), ec), nullptr);
}

} // namespace Quor::Crypto
