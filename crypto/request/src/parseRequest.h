#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace Quor::Crypto {

// Parses a request as the JSON library's strict parser does (same values,
// same errors), but takes long plain string values (Base64 documents) out of
// the text first and puts them into the parsed value unchanged, so that
// megabytes of Base64 are copied once instead of being lexed character by
// character.
nlohmann::json parseRequest(const std::string& text);

// parseRequest for the module's entry: the same, except that the long
// values a handler reads only once (the document of "save_file") stay in the
// request text. The parsed value holds a stand-in for each of them, which
// requestString() turns into a view of the text: valid while the text lives
// and until the next request is parsed on this thread.
nlohmann::json parseRequestInPlace(const std::string& text);

// The text of a string value of the request parsed last on this thread (a
// view of the request text for a value left there). Throws the library's
// type error when `value` is not a string.
std::string_view requestString(const nlohmann::json& value);

// Position of the quote that closes the JSON string opened at `open`
// (escapes stepped over; `escaped` tells whether there were any), or npos
// when the text ends first.
std::size_t stringEnd(const std::string& text, std::size_t open, bool* escaped = nullptr);

} // namespace Quor::Crypto
