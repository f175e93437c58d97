#pragma once

#include "quor/core/severity.h"

#include <spdlog/spdlog.h>

// The process-wide logger behind the records: one spdlog logger, shared by
// every module of the process through spdlog's registry.
namespace Quor::Core::log::backend {

inline constexpr const char* kLoggerName = "Quor";

// The shared logger once some module has set it up, else null.
spdlog::logger* logger() noexcept;

spdlog::level::level_enum toLevel(Severity s) noexcept;

// The record layout: "2024-01-31 12:00:00.123 INFO  [4242] [ns::f@10] text".
std::unique_ptr<spdlog::formatter> makeFormatter();

} // namespace Quor::Core::log::backend
