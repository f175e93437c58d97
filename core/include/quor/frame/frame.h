#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Quor::Core::frame {

using json = nlohmann::json;

// A method handler: gets the whole parsed request (it reads "args" itself)
// and writes its reply into `result`, or writes nothing.
using Handler = void (*)(const json& request, std::string& result);

struct Method {
    std::string_view name;
    Handler handler;
};

// The frame's own reply messages, worded per module.
struct Messages {
    std::string envelope = "Request not contains param 'method' or 'args'";
    std::string unknownMethod = "Unknown input JSON method: "; // followed by the name
    std::string jsonException = "JSON Exception: ";            // followed by the text
    std::string exception = "Exception: ";                     // followed by the text
    std::string unknownException = "Unknown exception";
    std::string nothingForDo = "Nothing for do.";
};

// A module's own log form of the request in the per-call record (`parsed` is
// the request parsed first, or null), of the reply in the exit record, and of
// the request shown by the error record of a failed envelope check.
struct LogForms {
    std::string (*request)(const std::string& text, const json* parsed) = nullptr;
    std::string (*reply)(const std::string& reply) = nullptr;
    json (*value)(const json& value) = nullptr;
};

// Everything that makes one module's entry function differ from another's.
struct Module {
    Module() = default;
    Module(std::string record, std::vector<Method> table, void (*setUpLogging)())
        : callRecord(std::move(record))
        , methods(std::move(table))
        , initLogger(setUpLogging)
    {
    }

    // Per-call info record; with `callRecordWithRequest` the request text
    // follows it.
    std::string callRecord;
    bool callRecordWithRequest = false;
    Messages messages;
    std::vector<Method> methods;
    // Sets up the module's logging; must not throw.
    void (*initLogger)() = nullptr;
    // Runs on every call after the per-call record, before the request is
    // parsed (work each request needs first, with its own log records). An
    // exception from it is answered like one from a handler.
    void (*beforeDispatch)() = nullptr;
    // Also write "Exit with result: " + reply at info severity.
    bool logExitResult = false;

    // Parses the request; the JSON library's strict parser when unset (a
    // module may take a faster path for large documents, with the same
    // values and errors).
    json (*parse)(const std::string& text) = nullptr;
    // Parse before the per-call record, so that the record can show the
    // parsed request; a request that does not parse is still answered after
    // `beforeDispatch`, as if parsed there.
    bool parseBeforeCallRecord = false;
    // A module's own log forms, each in place of the default one when set
    // (shortenedLogForms() for modules whose requests carry whole documents
    // or passwords).
    LogForms logForms;
};

// Runs one request through the module: clear `result`, set up logging,
// per-call record, `beforeDispatch`, parse, envelope check, dispatch, error
// replies, the "Nothing for do." rule. A handler that writes nothing thus
// gets "Nothing for do." and false, never the previous reply. Never throws.
bool execute(const Module& module, const std::string& request, std::string& result) noexcept;

// Replies are compact JSON {"data":...,"error":...}, swapped into `result`.
void writeReply(std::string& result, const json& data, const json& error);
void writeSuccess(std::string& result, const json& data);
// "error" is a one-element array holding the message.
void writeFailure(std::string& result, const std::string& message);

// The log forms of a module whose requests carry whole documents or
// passwords: every string longer than 256 bytes cut to its first 64 bytes
// followed by "... (N bytes)", and the value of every "pass" or "password"
// member shown as "***".
//
// A value in that form.
json shortenedForLog(const json& value);
// A request text that did not parse, for a log record: the string value of
// every member named "pass" or "password" replaced by "***", found without
// parsing (a value that is not closed is masked to the end of the text).
std::string passwordsMaskedForLog(std::string_view text);
// A text as one string: cut the same way when it is longer than 256 bytes.
std::string shortenedForLog(const std::string& text);
// A reply text with each of its string literals cut the same way, without
// parsing it (a text up to 256 bytes long, or the rest of one from a string
// that is not closed, stays as it is).
std::string shortenedReplyForLog(const std::string& reply);
// Request: the parsed request in that form, compact, or (not parsed) the
// text as one string; reply: shortenedReplyForLog; value: shortenedForLog.
LogForms shortenedLogForms();

// True when `value` is an object with member `key`; otherwise writes an error
// record naming the key and showing the value (passwords masked, or in the
// form `valueForLog` gives it).
bool checkJsonParametersExists(const json& value, const std::string& key, json (*valueForLog)(const json&) = nullptr);

} // namespace Quor::Core::frame
