/*
 * Finds the process-wide spdlog logger by name and caches a pointer to it, maps this code's
 * severities onto spdlog levels, and builds the line formatter. The formatter adds two custom
 * flags: a padded severity name and the calling function with its line. Record's destructor and
 * enabled() in the logging front end both fetch the logger through logger() and convert severities
 * with toLevel.
 */
#include "log_backend.h"

#include "quor/core/log.h"

#include <atomic>
#include <spdlog/pattern_formatter.h>

namespace Quor::Core::log::backend {

namespace {

// The pointer stays null until a logger is found; once set it is never cleared, so later calls
// skip the registry.
std::atomic<spdlog::logger*> cached{nullptr};

const char* severityName(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return "VERB";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARN";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "FATAL";
    default:
        return "NONE";
    }
}

// %* : severity name left-aligned in five characters.
class SeverityFlag final : public spdlog::custom_flag_formatter {
public:
    // Names shorter than five characters are padded with spaces: "INFO" becomes "INFO " and "WARN"
    // becomes "WARN ".
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const char* name = severityName(msg.level);
        const std::size_t len = std::strlen(name);
        dest.append(name, name + len);
        for (std::size_t i = len; i < 5; ++i)
            dest.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SeverityFlag>(); }
};

// %& : qualified function name and line, "ns::f@10".
class FunctionFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const auto [begin, end] = functionNameBounds(msg.source.funcname ? msg.source.funcname : "");
        dest.append(begin, end);
        dest.push_back('@');
        const std::string line = std::to_string(msg.source.line);
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<FunctionFlag>(); }
};

} // namespace

// While no logger is registered, every call asks the registry again and returns null. Registry
// exceptions are swallowed because the function is noexcept.
spdlog::logger* logger() noexcept
{
    spdlog::logger* l = cached.load(std::memory_order_acquire);
    if (l)
        return l;
    // Another module of the process may have made the logger since.
    try {
        if (auto shared = spdlog::get(kLoggerName)) {
            l = shared.get(); // the registry keeps it alive for the process
            cached.store(l, std::memory_order_release);
        }
    } catch (...) {
    }
    return l;
}

// none and any value not listed map to off, which logs nothing.
spdlog::level::level_enum toLevel(Severity s) noexcept
{
    switch (s) {
    case fatal:
        return spdlog::level::critical;
    case error:
        return spdlog::level::err;
    case warning:
        return spdlog::level::warn;
    case info:
        return spdlog::level::info;
    case debug:
        return spdlog::level::debug;
    case verbose:
        return spdlog::level::trace;
    default:
        return spdlog::level::off;
    }
}

std::unique_ptr<spdlog::formatter> makeFormatter()
{
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<SeverityFlag>('*').add_flag<FunctionFlag>('&');
    // %^ and %$ mark the coloured range, %e is milliseconds, %t is the thread id and %v is the
    // message text.
    f->set_pattern("%^%Y-%m-%d %H:%M:%S.%e %* [%t] [%&] %v%$");
    return f;
}

} // namespace Quor::Core::log::backend
