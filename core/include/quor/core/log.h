#pragma once

#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Quor::Core::log {

// True when a logger is set up in this process and takes records of `s`.
bool enabled(Severity s) noexcept;

// One log record: collects the message through operator<< and hands it to
// the process-wide logger when it goes out of scope.
class Record {
public:
    Record(Severity severity, const char* function, int line) noexcept
        : severity_(severity)
        , function_(function)
        , line_(line)
    {
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();

    // Text and whole numbers are appended directly; anything else goes
    // through its stream operator.
    template <class T>
    Record& operator<<(const T& value)
    {
        using U = std::decay_t<T>;
        if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>) {
            text_ += value ? value : "(null)";
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            text_ += std::string_view(value);
        } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
            std::is_same_v<U, unsigned char>) {
            text_.push_back(static_cast<char>(value));
        } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>) {
            text_ += std::to_string(value);
        } else {
            std::ostringstream s;
            s << value;
            text_ += s.str();
        }
        return *this;
    }
    // Paths are written in the path library's quoted form.
    Record& operator<<(const boost::filesystem::path& p);
    Record& operator<<(const std::wstring& text);
    Record& operator<<(const wchar_t* text);

private:
    Severity severity_;
    const char* function_;
    int line_;
    std::string text_;
};

// Wraps a path so that it is written without quotes.
struct Plain {
    const boost::filesystem::path& path;
};
inline std::ostream& operator<<(std::ostream& os, const Plain& p) { return os << p.path.string(); }
inline Plain plain(const boost::filesystem::path& p) { return Plain{p}; }

// "Quor::Core::fstools::readFileToString" out of the compiler's full
// signature of a function.
std::string functionName(const char* prettyFunction);
// The same, as a range inside `prettyFunction`.
std::pair<const char*, const char*> functionNameBounds(const char* prettyFunction);

} // namespace Quor::Core::log

// QLOG(info) << "text" << value; the message is built only when the record
// will be written. Safe as the body of an unbraced if/else.
#define QLOG(sev)                                                                                                      \
    for (bool quorLogOn = ::Quor::Core::log::enabled(::Quor::Core::sev); quorLogOn; quorLogOn = false)                 \
    ::Quor::Core::log::Record(::Quor::Core::sev, __PRETTY_FUNCTION__, __LINE__)

#define QLOG_VERBOSE QLOG(verbose)
#define QLOG_DEBUG QLOG(debug)
#define QLOG_INFO QLOG(info)
#define QLOG_WARNING QLOG(warning)
#define QLOG_ERROR QLOG(error)
#define QLOG_FATAL QLOG(fatal)
