#include "log_text.h"

#include <cstdio>
#include <string_view>

namespace Quor::Core::log::text {

namespace {

constexpr std::string_view kExcerptStart = "; last read: '";
constexpr std::string_view kExpected = "'; expected ";

// The parser's names of what it expected, as they end its messages.
constexpr std::string_view kTokenNames[] = {
    "<uninitialized>",
    "true literal",
    "false literal",
    "null literal",
    "string literal",
    "number literal",
    "'['",
    "'{'",
    "']'",
    "'}'",
    "':'",
    "','",
    "<parse error>",
    "end of input",
    "'[', '{', or a literal",
    "unknown token",
};

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Where the excerpt that begins at `begin` ends in `text` (the position of
// its closing quote), or npos when the message does not end the known way.
std::size_t excerptEnd(std::string_view text, std::size_t begin)
{
    for (std::string_view name : kTokenNames) {
        const std::size_t suffix = kExpected.size() + name.size();
        if (text.size() >= begin + suffix && endsWith(text, name) &&
            text.substr(text.size() - suffix, kExpected.size()) == kExpected)
            return text.size() - suffix;
    }
    if (text.size() > begin && text.back() == '\'')
        return text.size() - 1;
    return std::string_view::npos;
}

} // namespace

void escapeControlCharacters(std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) >= 0x20 || text[i] == '\t') && text[i] != 0x7f)
        ++i;
    if (i == text.size())
        return;
    std::string out(text, 0, i);
    out.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    text.swap(out);
}

void dropParserExcerpts(std::string& text)
{
    if (text.find("[json.exception.parse_error.") == std::string::npos)
        return;
    const std::size_t start = text.find(kExcerptStart);
    if (start == std::string::npos)
        return;
    const std::size_t begin = start + kExcerptStart.size();
    std::size_t end = excerptEnd(text, begin);
    // An ending the parser does not write: nothing after the marker is kept.
    const bool known = end != std::string::npos;
    if (!known)
        end = text.size();
    const std::string replacement = "; last read: " + std::to_string(end - begin) + " bytes not shown";
    text.replace(start, (known ? end + 1 : end) - start, replacement);
}

void prepareRecordText(std::string& text)
{
    dropParserExcerpts(text);
    escapeControlCharacters(text);
}

} // namespace Quor::Core::log::text
