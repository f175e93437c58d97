/*
 * Builds the reply texts the request handlers return and the log form of requests and replies.
 * Argument checks show the offending value through the JSON forLog. Reply writing hands off to the
 * frame's writer. forLog walks a value recursively: it masks "pass" and "password" members at any
 * depth and cuts strings longer than kLongString down to kKeptBytes plus the full byte count.
 */
#include "requestHelpers.h"

#include "parseRequest.h"

#include "quor/core/base64.h"
#include "quor/frame/frame.h"

#include <cstring>

namespace Quor::Crypto {

namespace {

// Cut-off for shortening: a 300-byte string becomes its first 64 bytes followed by "... (300
// bytes)", while a 256-byte string is kept whole.
constexpr std::size_t kLongString = 256;
constexpr std::size_t kKeptBytes = 64;

std::string shortened(std::string_view text)
{
    // The count reported is the size of the whole text, not of the part kept.
    return std::string(text.substr(0, kKeptBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace

bool checkJsonParametersExists(const json& value, const std::string& key)
{
    // forLog is overloaded, so the cast picks the JSON overload as the log formatter for the error
    // record.
    return Core::frame::checkJsonParametersExists(value, key, static_cast<json (*)(const json&)>(&forLog));
}

std::string getPathFromBase64(const std::string& text) { return Core::base64::decode(text); }

std::string replyText(const json& data, const json& error)
{
    std::string text;
    Core::frame::writeReply(text, data, error);
    return text;
}

void writeReply(std::string& result, const json& data, const json& error)
{
    Core::frame::writeReply(result, data, error);
}

std::string errorText(const std::string& message) { return replyText(nullptr, json::array({message})); }

std::string base64DataText(const std::string& base64)
{
    std::string text;
    // The fixed parts add 24 bytes, so 32 spare bytes avoid a reallocation while appending.
    text.reserve(base64.size() + 32);
    text += "{\"data\":\"";
    // Base64 text holds no quote or backslash, so it goes in unescaped.
    text += base64;
    text += "\",\"error\":null}";
    return text;
}

json forLog(const json& value)
{
    if (value.is_string()) {
        // A value left in the request text is shown as the text it stands for.
        const std::string_view s = requestString(value);
        // A short string is returned as it was given, not as the resolved text.
        return s.size() > kLongString ? json(shortened(s)) : value;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value)
            out.push_back(forLog(item));
        return out;
    }
    if (!value.is_object())
        return value;
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = (it.key() == "pass" || it.key() == "password") ? json("***") : forLog(it.value());
    return out;
}

// Plain text is only shortened, never masked.
std::string forLog(const std::string& text) { return text.size() > kLongString ? shortened(text) : text; }

std::string replyForLog(const std::string& reply) { return Core::frame::shortenedReplyForLog(reply); }

} // namespace Quor::Crypto
