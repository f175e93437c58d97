#pragma once

#include <cstddef>
#include <string>

// Writing JSON text piece by piece, the way the JSON library would write it
// (compact, raw UTF-8), for replies too large to build as a JSON value first.
namespace Quor::DocumentTemplate::json_text {

// Characters appendString() appends for `s` when it needs no escapes (the
// size to reserve; the text itself is not examined, so that long texts are
// scanned once, by appendString()).
inline std::size_t stringSizeHint(const std::string& s) { return s.size() + 2; }
// Appends `s` as a JSON string literal. Text that is not valid UTF-8 throws
// the JSON library's type error, as serialising a JSON value would.
void appendString(std::string& out, const std::string& s);

} // namespace Quor::DocumentTemplate::json_text
