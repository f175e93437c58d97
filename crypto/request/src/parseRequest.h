#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quor::Crypto {

// Parses a request as the JSON library's strict parser does (same values,
// same errors), but takes long plain string values (Base64 documents) out of
// the text first and puts them into the parsed value unchanged, so that
// megabytes of Base64 are copied once instead of being lexed character by
// character.
nlohmann::json parseRequest(const std::string& text);

// Position of the quote that closes the JSON string opened at `open`
// (escapes stepped over; `escaped` tells whether there were any), or npos
// when the text ends first.
std::size_t stringEnd(const std::string& text, std::size_t open, bool* escaped = nullptr);

} // namespace Quor::Crypto
