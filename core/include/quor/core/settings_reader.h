#pragma once

#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

// Reading a module's JSON settings file: the pieces every settings class
// needs, in the static runtime library (no libQuorCore needed).
namespace Quor::Core::settings {

// Settings files larger than this are not read.
inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

// Reads the settings file at `path` and parses it strictly. Only a regular
// file of at most kMaxFileSize bytes is read; anything else (missing, a
// pipe, a device, too large, unreadable) reads as an empty text, which fails
// to parse. Throws the JSON library's parse error for a text that is no JSON.
nlohmann::json readFile(const boost::filesystem::path& path);

// When `document` is an object holding `key`, sets `member` to its value
// (throwing the JSON library's type error when it is not a string) and
// returns true; otherwise leaves `member` as it is and returns false.
bool readString(const nlohmann::json& document, const char* key, std::string& member);

// The log level named by `document[key]` when `document` is an object
// holding `key`: one of the severity names, anything else (another text, a
// value of another type) reads as none. `fallback` when the key is absent.
Severity readLogLevel(const nlohmann::json& document, Severity fallback, const char* key = "logLevel");

} // namespace Quor::Core::settings
