#include "parseRequest.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace Quor::Crypto {

namespace {

using json = nlohmann::json;

// Strings shorter than this go through the parser as they are.
constexpr std::size_t kLongValue = 64 * 1024;
// Stands in the text for the n-th long string; the parser reads it as
// "\x01\x02" + n, which a request can only hold if it spells this escape.
constexpr char kMarkerEscape[] = "\\u0001\\u0002";
constexpr char kMarkerValue[] = "\x01\x02";
// Stands in the parsed value for the n-th value left in the request text.
// Requests that spell "\u0001\u000" anywhere are parsed as they are, so
// neither marker can come from a request.
constexpr char kAnyMarkerEscape[] = "\\u0001\\u000";
constexpr char kInPlaceValue[] = "\x01\x03";

// The values that stay in the request text: {method, member of "args"}.
constexpr std::pair<const char*, const char*> kInPlace[] = {{"save_file", "data"}};

// The values the last request parsed on this thread left in its text.
thread_local std::vector<std::string_view> inPlaceValues;

// The long plain strings of a request, taken out of its text.
struct Extracted {
    std::string shortened;               // the text with markers in their place
    std::vector<std::string_view> taken; // the strings, in the request text
};

// True when every byte lies in 0x20..0x7f, so that the parser would take
// the string (which holds no quote or backslash) as it is; Base64 text does.
// Eight bytes at a time: a byte below 0x20 borrows into its top bit, a byte
// from 0x80 up has it set already.
bool plain(const char* p, std::size_t n)
{
    constexpr std::uint64_t kLow = 0x2020202020202020ULL;
    constexpr std::uint64_t kTop = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - kLow) | w) & kTop)
            return false;
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7f)
            return false;
    }
    return true;
}

// True when the string that ends before `pos` is an object member's name.
bool isKey(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    return pos < text.size() && text[pos] == ':';
}

// The index a marker string holds, or npos when `value` is no such marker.
std::size_t markerIndex(const json& value, const char* marker, std::size_t count)
{
    if (!value.is_string())
        return std::string::npos;
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() <= 2 || s.compare(0, 2, marker) != 0 || s.find_first_not_of("0123456789", 2) != std::string::npos ||
        s.size() > 12)
        return std::string::npos;
    const std::size_t index = std::stoul(s.substr(2));
    return index < count ? index : std::string::npos;
}

void restore(json& value, const std::vector<std::string_view>& taken)
{
    if (value.is_string()) {
        const std::size_t index = markerIndex(value, kMarkerValue, taken.size());
        if (index != std::string::npos)
            value = std::string(taken[index]);
    } else if (value.is_structured()) {
        for (json& item : value)
            restore(item, taken);
    }
}

// Leaves the values of kInPlace in the request text, registered in
// inPlaceValues.
void keepInPlace(json& request, const std::vector<std::string_view>& taken)
{
    if (!request.is_object())
        return;
    const auto method = request.find("method");
    const auto args = request.find("args");
    if (method == request.end() || !method->is_string() || args == request.end() || !args->is_object())
        return;
    for (const auto& [name, member] : kInPlace) {
        if (method->get_ref<const std::string&>() != name)
            continue;
        const auto value = args->find(member);
        if (value == args->end())
            continue;
        const std::size_t index = markerIndex(*value, kMarkerValue, taken.size());
        if (index == std::string::npos)
            continue;
        *value = kInPlaceValue + std::to_string(inPlaceValues.size());
        inPlaceValues.push_back(taken[index]);
    }
}

// Takes the long plain strings out of the text; false when there are none
// or the text is to be parsed as it is.
bool extract(const std::string& text, Extracted& out)
{
    if (text.size() < kLongValue || text.find(kAnyMarkerEscape) != std::string::npos)
        return false;
    std::size_t copied = 0;
    std::size_t pos = 0;
    const char* data = text.data();
    while (pos < text.size()) {
        const void* quote = std::memchr(data + pos, '"', text.size() - pos);
        if (!quote)
            break;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
        bool escaped = false;
        const std::size_t close = stringEnd(text, open, &escaped);
        if (close == std::string::npos)
            return false;
        const std::size_t length = close - open - 1;
        if (!escaped && length >= kLongValue && !isKey(text, close + 1) && plain(data + open + 1, length)) {
            out.shortened.append(text, copied, open + 1 - copied);
            out.shortened += kMarkerEscape;
            out.shortened += std::to_string(out.taken.size());
            out.taken.emplace_back(data + open + 1, length);
            copied = close;
        }
        pos = close + 1;
    }
    if (out.taken.empty())
        return false;
    out.shortened.append(text, copied, std::string::npos);
    return true;
}

// The shortened text parsed; on a syntax error, the library's own message
// (positions included) for the text as sent.
json parseShortened(const std::string& text, const Extracted& extracted)
{
    try {
        return json::parse(extracted.shortened, nullptr, true, false);
    } catch (const json::parse_error&) {
        return json::parse(text, nullptr, true, false);
    }
}

} // namespace

std::size_t stringEnd(const std::string& text, std::size_t open, bool* escaped)
{
    // The next quote found is kept until an escape moves past it, so that a
    // string with many escapes is still read in one pass.
    const char* data = text.data();
    std::size_t close = open + 1;
    std::size_t quotePos = 0;
    for (;;) {
        if (close >= text.size())
            return std::string::npos;
        if (quotePos < close) {
            const void* q = std::memchr(data + close, '"', text.size() - close);
            if (!q)
                return std::string::npos;
            quotePos = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        }
        const void* backslash = std::memchr(data + close, '\\', quotePos - close);
        if (!backslash)
            return quotePos;
        if (escaped)
            *escaped = true;
        close = static_cast<std::size_t>(static_cast<const char*>(backslash) - data) + 2;
    }
}

json parseRequest(const std::string& text)
{
    Extracted extracted;
    if (!extract(text, extracted))
        return json::parse(text, nullptr, true, false);
    json value = parseShortened(text, extracted);
    restore(value, extracted.taken);
    return value;
}

json parseRequestInPlace(const std::string& text)
{
    inPlaceValues.clear();
    Extracted extracted;
    if (!extract(text, extracted))
        return json::parse(text, nullptr, true, false);
    json value = parseShortened(text, extracted);
    keepInPlace(value, extracted.taken);
    restore(value, extracted.taken);
    return value;
}

std::string_view requestString(const json& value)
{
    const std::size_t index = markerIndex(value, kInPlaceValue, inPlaceValues.size());
    if (index != std::string::npos)
        return inPlaceValues[index];
    return value.get_ref<const std::string&>();
}

} // namespace Quor::Crypto
