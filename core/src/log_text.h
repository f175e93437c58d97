#pragma once

#include <string>

// What a log record's text goes through before it is written: records carry
// request texts and error messages that quote them, and neither may change
// the shape of the log or put a request's secrets into it.
namespace Quor::Core::log::text {

// Control characters (line breaks, escape sequences) become visible escapes
// ("\n", "\r", "\x1b"), so that one record stays one line. Tabs stay.
void escapeControlCharacters(std::string& text);

// The JSON parser's error messages end in an excerpt of the text it read
// ("; last read: '...'"), which may hold a password: the excerpt is replaced
// by its length.
void dropParserExcerpts(std::string& text);

// Both of the above, in that order.
void prepareRecordText(std::string& text);

} // namespace Quor::Core::log::text
