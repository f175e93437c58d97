/*
 * Runs one JSON request through a module's table of named handlers and leaves a reply of the form
 * {"data":...,"error":...} in the caller's string. execute clears the result, optionally parses
 * the request ahead of time, writes the per-call log record, and then dispatch checks for "method"
 * and "args" and calls the handler whose name matches. Every exception becomes a failure reply, so
 * nothing leaves execute. The log helpers mask values named "pass" or "password" and cut strings
 * longer than 256 bytes, working either on parsed JSON or on raw text scanned quote by quote.
 * Module hooks are optional and are skipped when empty.
 */
#include "quor/frame/frame.h"

#include "quor/core/log.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace Quor::Core::frame {

namespace {

// Indent -1 gives compact output, and `false` leaves non-ASCII characters unescaped; the handler
// decides what happens to invalid UTF-8.
std::string serialise(const json& reply, json::error_handler_t onInvalidUtf8)
{
    return reply.dump(-1, ' ', false, onInvalidUtf8);
}

constexpr std::size_t kLongString = 256;
constexpr std::size_t kKeptBytes = 64;

// A 300-byte string becomes its first 64 bytes followed by "... (300 bytes)".
std::string shortened(std::string_view text)
{
    std::string out(text.substr(0, kKeptBytes));
    out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// A copy of `value` for a log record, with every member named "pass" or
// "password" masked and, with `shorten`, long strings cut.
json redactedForLog(const json& value, bool shorten = false)
{
    // Strings of 256 bytes or fewer are kept whole, and without `shorten` every string is kept
    // whole.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return shorten && text.size() > kLongString ? json(shortened(text)) : value;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value)
            out.push_back(redactedForLog(item, shorten));
        return out;
    }
    if (!value.is_object())
        return value;
    // A member named "pass" or "password" is replaced by "***" at any depth, whatever the type of
    // its value; all other members are recursed into.
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] =
            (it.key() == "pass" || it.key() == "password") ? json("***") : redactedForLog(it.value(), shorten);
    return out;
}

// Index of the closing quote of the string literal opening at `open`, or the
// text's size when it is not closed.
std::size_t closingQuote(std::string_view text, std::size_t open)
{
    // A backslash skips the next character, so an escaped quote does not end the literal. For
    // `"a\"b"` opened at 0, the scan goes 1, 2, 4, 5 and returns 5. The min clamps an escape at
    // the very end that steps past the size.
    std::size_t i = open + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    return std::min(i, text.size());
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Error texts of the JSON library can quote the offending request bytes,
// which need not be valid UTF-8: such a reply must still be written.
void writeFailureSafely(std::string& result, const std::string& message)
{
    // The replace handler substitutes invalid bytes instead of throwing, so this failure reply can
    // always be produced.
    json reply = {{"data", nullptr}, {"error", json::array({message})}};
    std::string text = serialise(reply, json::error_handler_t::replace);
    result.swap(text);
}

} // namespace

// Each closed string literal is tested as a member name. If it is "pass" or "password" and is
// followed by optional whitespace, a colon, more whitespace and a string, that string becomes
// "***". For example, {"pass": "x\"y", "a":1} becomes {"pass": "***", "a":1}. Values that are not
// strings are left as they are, and an unclosed quote ends the scan, with the rest copied
// unchanged.
std::string passwordsMaskedForLog(std::string_view text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('"', pos);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = closingQuote(text, open);
        if (close >= text.size())
            break;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::size_t next = close + 1;
        if (name == "pass" || name == "password") {
            std::size_t at = next;
            while (at < text.size() && isJsonSpace(text[at]))
                ++at;
            if (at < text.size() && text[at] == ':') {
                ++at;
                while (at < text.size() && isJsonSpace(text[at]))
                    ++at;
                if (at < text.size() && text[at] == '"') {
                    const std::size_t valueClose = closingQuote(text, at);
                    out.append(text.substr(pos, at - pos));
                    out += "\"***\"";
                    // If the masked value is unclosed, `valueClose` is the text's size, so
                    // everything after the colon is replaced by "***".
                    pos = next = std::min(valueClose + 1, text.size());
                    continue;
                }
            }
        }
        out.append(text.substr(pos, next - pos));
        pos = next;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

// The module's `valueForLog` chooses how the document appears in the error record; the default
// form is redacted but not shortened. The replace handler keeps invalid UTF-8 from throwing while
// the record is written.
bool checkJsonParametersExists(const json& value, const std::string& key, json (*valueForLog)(const json&))
{
    QLOG_VERBOSE << "[F] checkJsonParametersExists " << key;
    if (value.is_object() && value.contains(key))
        return true;
    QLOG_ERROR << "Json parameter: '" << key << "' is not exists in json: "
               << (valueForLog ? valueForLog(value) : redactedForLog(value))
                      .dump(-1, ' ', false, json::error_handler_t::replace);
    return false;
}

namespace {

json parseRequest(const Module& module, const std::string& request)
{
    // `module.parse` replaces the library's parser for both the early parse and the one in
    // dispatch.
    return module.parse ? module.parse(request) : json::parse(request);
}

// The request parsed ahead of the per-call record, or what parsing it threw.
struct Parsed {
    std::optional<json> document;
    std::exception_ptr error;
};

// An exception thrown while parsing is stored rather than thrown. dispatch rethrows it after
// beforeDispatch, so the call record is written first and the failure reaches the same handlers in
// execute as any other error.
Parsed parseAhead(const Module& module, const std::string& request)
{
    Parsed parsed;
    if (!module.parseBeforeCallRecord)
        return parsed;
    try {
        parsed.document = parseRequest(module, request);
    } catch (...) {
        parsed.error = std::current_exception();
    }
    return parsed;
}

// The module's flags choose the record: callRecord alone, or callRecord followed by the module's
// request form, which receives the parsed document when parseAhead made one and null otherwise.
void writeCallRecord(const Module& module, const std::string& request, const Parsed& parsed)
{
    if (!module.callRecordWithRequest) {
        QLOG_INFO << module.callRecord;
    } else if (module.logForms.request) {
        QLOG_INFO << module.callRecord
                  << module.logForms.request(request, parsed.document ? &*parsed.document : nullptr);
    } else {
        QLOG_INFO << module.callRecord << (parsed.document ? request : passwordsMaskedForLog(request));
    }
}

void dispatch(const Module& module, const std::string& request, std::string& result, Parsed& parsed)
{
    if (module.beforeDispatch)
        module.beforeDispatch();
    if (parsed.error)
        std::rethrow_exception(parsed.error);
    // The early-parsed document is moved out, not copied, which is why `parsed` is passed by
    // non-const reference.
    const json document = parsed.document ? std::move(*parsed.document) : parseRequest(module, request);
    // Both checks log the key that is missing. Only the presence of "method" is checked, so a
    // method that is not a string throws a json exception in get, and execute turns that into a
    // JSON failure reply.
    if (!checkJsonParametersExists(document, "method", module.logForms.value) ||
        !checkJsonParametersExists(document, "args", module.logForms.value)) {
        writeFailure(result, module.messages.envelope);
        return;
    }
    const std::string method = document.at("method").get<std::string>();
    // The first handler whose name matches answers the request, and that handler alone writes
    // `result`.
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

// The strict handler throws on invalid UTF-8; execute catches that and falls back to
// writeFailureSafely. The swap happens only after the whole text is built, so `result` is
// unchanged if a dump throws.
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

json shortenedForLog(const json& value) { return redactedForLog(value, true); }

// The whole text is cut at 64 bytes with no masking, whatever its structure.
std::string shortenedForLog(const std::string& text) { return text.size() > kLongString ? shortened(text) : text; }

// Only string literals longer than 256 bytes are cut; quotes and all text between literals are
// kept. An unclosed literal is copied unchanged.
std::string shortenedReplyForLog(const std::string& reply)
{
    if (reply.size() <= kLongString)
        return reply;
    std::string out;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        const std::size_t open = reply.find('"', pos);
        const std::size_t close = open == std::string::npos ? reply.size() : closingQuote(reply, open);
        if (close >= reply.size()) {
            out.append(reply, pos, std::string::npos);
            break;
        }
        out.append(reply, pos, open - pos);
        const std::string_view body = std::string_view(reply).substr(open + 1, close - open - 1);
        if (body.size() > kLongString) {
            out += '"';
            out += shortened(body);
            out += '"';
        } else {
            // Copies the literal together with both of its quotes.
            out.append(reply, open, close - open + 1);
        }
        pos = close + 1;
    }
    return out;
}

namespace {

// With a parsed document, the log gets it redacted, shortened and dumped. Without one, the raw
// text is masked and then cut as a whole if it is longer than 256 bytes.
std::string shortenedRequestForLog(const std::string& text, const json* parsed)
{
    return parsed ? shortenedForLog(*parsed).dump(-1, ' ', false, json::error_handler_t::replace)
                  : shortenedForLog(passwordsMaskedForLog(text));
}

json shortenedValueForLog(const json& value) { return shortenedForLog(value); }

} // namespace

LogForms shortenedLogForms() { return {&shortenedRequestForLog, &shortenedReplyForLog, &shortenedValueForLog}; }

// Returns false only when no handler and no catch wrote a reply, and in that case it writes the
// nothingForDo message. A failure outside dispatch, such as in initLogger or in logging, still
// produces a failure reply and returns true.
bool execute(const Module& module, const std::string& request, std::string& result) noexcept
{
    // Every call starts from an empty reply: a handler that writes nothing
    // must not leave the previous request's reply as its answer.
    result.clear();
    try {
        if (module.initLogger)
            module.initLogger();
        // parseAhead never throws, because it stores the parse error instead.
        Parsed parsed = parseAhead(module, request);
        writeCallRecord(module, request, parsed);

        try {
            dispatch(module, request, result, parsed);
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
            if (module.logExitResult && module.logForms.reply)
                QLOG_INFO << "Exit with result: " << module.logForms.reply(result);
            else if (module.logExitResult)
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
        // True because a failure reply is present in `result`.
        return true;
    } catch (...) {
        writeFailureSafely(result, module.messages.unknownException);
        return true;
    }
}

} // namespace Quor::Core::frame
