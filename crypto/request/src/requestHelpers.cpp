#include "requestHelpers.h"

#include "parseRequest.h"

#include "quor/core/base64.h"
#include "quor/frame/frame.h"

#include <cstring>

namespace Quor::Crypto {

namespace {

constexpr std::size_t kLongString = 256;
constexpr std::size_t kKeptBytes = 64;

std::string shortened(std::string_view text)
{
    return std::string(text.substr(0, kKeptBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace

bool checkJsonParametersExists(const json& value, const std::string& key)
{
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
    text.reserve(base64.size() + 32);
    text += "{\"data\":\"";
    text += base64;
    text += "\",\"error\":null}";
    return text;
}

json forLog(const json& value)
{
    if (value.is_string()) {
        // A value left in the request text is shown as the text it stands for.
        const std::string_view s = requestString(value);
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

std::string forLog(const std::string& text) { return text.size() > kLongString ? shortened(text) : text; }

std::string replyForLog(const std::string& reply)
{
    if (reply.size() <= kLongString)
        return reply;
    // Copy the text, shortening every string literal that is too long.
    std::string out;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        const char* open = static_cast<const char*>(std::memchr(reply.data() + pos, '"', reply.size() - pos));
        if (!open) {
            out.append(reply, pos, std::string::npos);
            break;
        }
        const std::size_t start = static_cast<std::size_t>(open - reply.data());
        const std::size_t end = stringEnd(reply, start);
        if (end == std::string::npos) {
            out.append(reply, pos, std::string::npos);
            break;
        }
        out.append(reply, pos, start - pos);
        const std::size_t length = end - start - 1;
        if (length > kLongString) {
            out += '"';
            out.append(reply, start + 1, kKeptBytes);
            out += "... (" + std::to_string(length) + " bytes)\"";
        } else {
            out.append(reply, start, end - start + 1);
        }
        pos = end + 1;
    }
    return out;
}

} // namespace Quor::Crypto
