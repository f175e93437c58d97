#include "parseRequest.h"

#include <cstdint>
#include <cstring>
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

void restore(json& value, std::vector<std::string>& taken)
{
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.size() > 2 && s.compare(0, 2, kMarkerValue) == 0) {
            const std::size_t index = std::stoul(s.substr(2));
            if (index < taken.size())
                value = std::move(taken[index]);
        }
    } else if (value.is_structured()) {
        for (json& item : value)
            restore(item, taken);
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
    if (text.size() < kLongValue || text.find(kMarkerEscape) != std::string::npos)
        return json::parse(text, nullptr, true, false);
    std::string shortened;
    std::vector<std::string> taken;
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
            return json::parse(text, nullptr, true, false);
        const std::size_t length = close - open - 1;
        if (!escaped && length >= kLongValue && !isKey(text, close + 1) && plain(data + open + 1, length)) {
            shortened.append(text, copied, open + 1 - copied);
            shortened += kMarkerEscape;
            shortened += std::to_string(taken.size());
            taken.emplace_back(text, open + 1, length);
            copied = close;
        }
        pos = close + 1;
    }
    if (taken.empty())
        return json::parse(text, nullptr, true, false);
    shortened.append(text, copied, std::string::npos);
    json value;
    try {
        value = json::parse(shortened, nullptr, true, false);
    } catch (const json::parse_error&) {
        // The library's own message, positions included, for the text as sent.
        return json::parse(text, nullptr, true, false);
    }
    restore(value, taken);
    return value;
}

} // namespace Quor::Crypto
