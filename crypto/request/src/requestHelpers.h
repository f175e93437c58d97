#pragma once

// What the request handlers share: reply writing, argument checks and the
// log form of requests and replies.

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace Quor::Crypto {

using json = nlohmann::json;

// True when `value` is an object holding `key`; otherwise an error record
// naming the key and showing `value` in its log form.
bool checkJsonParametersExists(const json& value, const std::string& key);

// The path whose bytes the Base64 text holds (decoding problems are ignored).
std::string getPathFromBase64(const std::string& text);

// {"data":...,"error":...} into `result`.
std::string replyText(const json& data, const json& error);
void writeReply(std::string& result, const json& data, const json& error);
// {"data":null,"error":[message]}
std::string errorText(const std::string& message);
// {"data":"<base64>","error":null} without escaping the (escape-free) text.
std::string base64DataText(const std::string& base64);

// A request or reply as it goes into the log: strings longer than 256 bytes
// shortened to their first 64 bytes and the byte count, "pass" and
// "password" members masked.
json forLog(const json& value);
std::string forLog(const std::string& text);
// The same for a reply text, without parsing it.
std::string replyForLog(const std::string& reply);

// The handlers, each taking the whole request and the result text.
void parseGetList(const json& request, std::string& result);
void parseGetProviders(const json& request, std::string& result);
void parseLog(const json& request, std::string& result);
void parseVerifyRequest(const json& request, std::string& result);
void parseSignRequest(const json& request, std::string& result);
void parseVersion(const json& request, std::string& result);
void parseIsCryptoproInstalled(const json& request, std::string& result);
void parseGetFileOnBase64(const json& request, std::string& result);
void parseSaveFileFromBase64(const json& request, std::string& result);
void parseFileExists(const json& request, std::string& result);
void parseExtractRequest(const json& request, std::string& result);
void parseSignatureReportRequest(const json& request, std::string& result);

} // namespace Quor::Crypto
