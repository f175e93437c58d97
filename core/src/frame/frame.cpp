#include "quor/frame/frame.h"

#include "quor/core/log.h"

namespace Quor::Core::frame {

namespace {

std::string serialise(const json& reply, json::error_handler_t onInvalidUtf8)
{
    return reply.dump(-1, ' ', false, onInvalidUtf8);
}

// A copy of `value` for a log record, with every member named "pass" or
// "password" masked.
json redactedForLog(const json& value)
{
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value)
            out.push_back(redactedForLog(item));
        return out;
    }
    if (!value.is_object())
        return value;
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = (it.key() == "pass" || it.key() == "password") ? json("***") : redactedForLog(it.value());
    return out;
}

// Error texts of the JSON library can quote the offending request bytes,
// which need not be valid UTF-8: such a reply must still be written.
void writeFailureSafely(std::string& result, const std::string& message)
{
    json reply = {{"data", nullptr}, {"error", json::array({message})}};
    std::string text = serialise(reply, json::error_handler_t::replace);
    result.swap(text);
}

void dispatch(const Module& module, const std::string& request, std::string& result)
{
    if (module.beforeDispatch)
        module.beforeDispatch();
    const json document = json::parse(request);
    if (!checkJsonParametersExists(document, "method") || !checkJsonParametersExists(document, "args")) {
        writeFailure(result, module.messages.envelope);
        return;
    }
    const std::string method = document.at("method").get<std::string>();
    for (const Method& m : module.methods) {
        if (m.name == method) {
            m.handler(document, result);
            return;
        }
    }
    QLOG_WARNING << "Unknown input JSON method: " << method;
    writeFailure(result, module.messages.unknownMethod + method);
}

} // namespace

void writeReply(std::string& result, const json& data, const json& error)
{
    // The same text as dumping {"data":...,"error":...} (members in byte
    // order), without building the envelope object.
    std::string text = "{\"data\":";
    text += data.dump(-1, ' ', false, json::error_handler_t::strict);
    text += ",\"error\":";
    text += error.dump(-1, ' ', false, json::error_handler_t::strict);
    text += '}';
    result.swap(text);
}

void writeSuccess(std::string& result, const json& data) { writeReply(result, data, nullptr); }

void writeFailure(std::string& result, const std::string& message)
{
    writeReply(result, nullptr, json::array({message}));
}

bool checkJsonParametersExists(const json& value, const std::string& key)
{
    QLOG_VERBOSE << "[F] checkJsonParametersExists " << key;
    if (value.is_object() && value.contains(key))
        return true;
    QLOG_ERROR << "Json parameter: '" << key << "' is not exists in json: "
               << redactedForLog(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return false;
}

bool execute(const Module& module, const std::string& request, std::string& result) noexcept
{
    // Every call starts from an empty reply: a handler that writes nothing
    // must not leave the previous request's reply as its answer.
    result.clear();
    try {
        if (module.initLogger)
            module.initLogger();
        if (module.callRecordWithRequest) {
            QLOG_INFO << module.callRecord << request;
        } else {
            QLOG_INFO << module.callRecord;
        }

        try {
            dispatch(module, request, result);
        } catch (const json::exception& e) {
            QLOG_ERROR << "JSON Exception: " << e.what();
            writeFailureSafely(result, module.messages.jsonException + e.what());
        } catch (const std::exception& e) {
            QLOG_ERROR << "Exception: " << e.what();
            writeFailureSafely(result, module.messages.exception + e.what());
        } catch (...) {
            QLOG_ERROR << "Unknown exception";
            writeFailureSafely(result, module.messages.unknownException);
        }

        if (!result.empty()) {
            if (module.logExitResult)
                QLOG_INFO << "Exit with result: " << result;
            return true;
        }
        QLOG_ERROR << "Result empty, Exit.";
        writeFailureSafely(result, module.messages.nothingForDo);
        return false;
    } catch (const std::exception& e) {
        // Nothing may leave the module: not even a failure of the logging
        // set-up or of writing a record.
        writeFailureSafely(result, module.messages.exception + e.what());
        return true;
    } catch (...) {
        writeFailureSafely(result, module.messages.unknownException);
        return true;
    }
}

} // namespace Quor::Core::frame
