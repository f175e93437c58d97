#include "quor/templates/json_text.h"

#include <nlohmann/json.hpp>

namespace Quor::DocumentTemplate::json_text {

namespace {

// True when every byte is printable ASCII other than '"' and '\\', so the
// literal is the text in quotes. Written without an early exit so that the
// compiler can vectorise it: Base64 previews are long.
bool plainAscii(const std::string& s)
{
    unsigned char bad = 0;
    for (unsigned char c : s)
        bad |= static_cast<unsigned char>((c < 0x20) | (c > 0x7e) | (c == '"') | (c == '\\'));
    return bad == 0;
}

std::string literal(const std::string& s) { return nlohmann::json(s).dump(); }

} // namespace

std::size_t stringSize(const std::string& s) { return plainAscii(s) ? s.size() + 2 : literal(s).size(); }

void appendString(std::string& out, const std::string& s)
{
    if (plainAscii(s)) {
        out.push_back('"');
        out.append(s);
        out.push_back('"');
    } else {
        out.append(literal(s));
    }
}

} // namespace Quor::DocumentTemplate::json_text
