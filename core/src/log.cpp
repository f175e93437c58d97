#include "quor/core/log.h"
#include "log_backend.h"
#include "log_text.h"

#include <boost/filesystem/path.hpp>
#include <cstring>

namespace Quor::Core::log {

bool enabled(Severity s) noexcept
{
    spdlog::logger* logger = backend::logger();
    return logger && s != none && logger->should_log(backend::toLevel(s));
}

Record::~Record()
{
    try {
        if (spdlog::logger* logger = backend::logger()) {
            text::prepareRecordText(text_);
            logger->log(
                spdlog::source_loc{"", line_, function_}, backend::toLevel(severity_), spdlog::string_view_t(text_));
        }
    } catch (...) {
        // A record that cannot be written is dropped.
    }
}

Record& Record::operator<<(const boost::filesystem::path& p)
{
    // The path library's quoted form: "a&"b" for a"b.
    std::ostringstream s;
    s << p;
    text_ += s.str();
    return *this;
}

Record& Record::operator<<(const std::wstring& text)
{
    for (wchar_t c : text)
        text_.push_back(static_cast<char>(c));
    return *this;
}

Record& Record::operator<<(const wchar_t* text) { return *this << std::wstring(text ? text : L""); }

std::string functionName(const char* pretty)
{
    const auto [begin, end] = functionNameBounds(pretty);
    return std::string(begin, end);
}

std::pair<const char*, const char*> functionNameBounds(const char* pretty)
{
    // Drop the return type and the parameter list, keeping template arguments
    // and the qualified name: "bool Quor::X::f(int)" -> "Quor::X::f".
    const char* begin = pretty;
    const char* end = std::strchr(pretty, '(');
    if (!end)
        return {pretty, pretty + std::strlen(pretty)};
    int depth = 0;
    for (const char* i = end - 1; i >= pretty; --i) {
        if (*i == '>')
            ++depth;
        else if (*i == '<')
            --depth;
        else if (*i == ' ' && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    return {begin, end};
}

} // namespace Quor::Core::log
