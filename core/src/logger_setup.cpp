#include "quor/core/logger_setup.h"

#include "log_backend.h"
#include "quor/core/fstools.h"
#include "quor/core/home.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <iostream>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

namespace Quor::Core::log {

void attachModuleOutputs(Severity level, const boost::filesystem::path& file, std::size_t maxSize, std::size_t maxFiles)
{
    fstools::createParentFolder(file);
    // Log files are the user's own: a file the logger makes (the first one,
    // or a fresh one after rolling) is created readable by its owner only.
    spdlog::file_event_handlers events;
    events.before_open = [](const spdlog::filename_t& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    };
    spdlog::sink_ptr fileSink;
    if (maxSize > 0 && maxFiles > 0)
        fileSink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), maxSize, maxFiles - 1, false, events);
    else
        fileSink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false, events);
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    fileSink->set_formatter(backend::makeFormatter());
    console->set_formatter(backend::makeFormatter());

    auto logger = spdlog::get(backend::kLoggerName);
    if (!logger) {
        // The first module in the process fixes the maximum severity.
        logger = std::make_shared<spdlog::logger>(backend::kLoggerName, spdlog::sinks_init_list{fileSink, console});
        logger->set_level(backend::toLevel(level));
        logger->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger);
        return;
    }
    logger->sinks().push_back(fileSink);
    logger->sinks().push_back(console);
}

namespace {
void writeFailureNotice(const ModuleLogSetup& setup)
{
    std::cout << "Error on plog initialization";
    if (setup.failureNoticeEndsLine)
        std::cout << '\n';
    std::cout << std::flush;
}
} // namespace

bool setUpModuleLogging(std::once_flag& once, const ModuleLogSetup& setup) noexcept
{
    bool done = false;
    try {
        // The settings are read on every call, so that the module's settings
        // file is created with its defaults on first use.
        const Severity level = setup.level ? setup.level() : info;
        std::call_once(once, [&] {
            if (setup.runQuorInit)
                QuorInit();
            attachModuleOutputs(level, setup.file(), setup.maxSize, setup.maxFiles);
        });
        done = true;
    } catch (const std::exception& e) {
        writeFailureNotice(setup);
        std::cerr << "Error on logging initialization: " << e.what() << std::endl;
    } catch (...) {
        writeFailureNotice(setup);
        std::cerr << "Error on logging initialization" << std::endl;
    }
    return done;
}

bool setUpHomeModuleLogging(std::once_flag& once, const char* fileName, std::function<Severity()> level) noexcept
{
    ModuleLogSetup setup;
    setup.level = std::move(level);
    setup.file = [fileName] { return getLogsFolder() / fileName; };
    return setUpModuleLogging(once, setup);
}

} // namespace Quor::Core::log
