#include "quor/vosk/settings.h"

#include "quor/core/fstools.h"
#include "quor/core/log.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

namespace Quor::Vosk {

namespace {
constexpr char kFileName[] = "quor_settings.json";
constexpr char kLogLevel[] = "logLevel";
} // namespace

boost::filesystem::path executableFolder() { return boost::filesystem::read_symlink("/proc/self/exe").parent_path(); }

QuorVoskSettings& QuorVoskSettings::instance()
{
    static QuorVoskSettings settings(executableFolder() / kFileName);
    return settings;
}

QuorVoskSettings::QuorVoskSettings(boost::filesystem::path file)
    : file_(std::move(file))
{
    if (!boost::filesystem::exists(file_))
        save();
    else
        load();
}

void QuorVoskSettings::load()
{
    std::string text;
    if (!Core::fstools::readFileToString(file_, text))
        return;
    const nlohmann::json doc = nlohmann::json::parse(text);
    if (!doc.is_object())
        return;
    const auto it = doc.find(kLogLevel);
    if (it == doc.end())
        return;
    // Any value that is not one of the seven names switches logging off.
    logLevel = it->is_string() ? Core::severityFromName(it->get<std::string>()) : Core::none;
}

void QuorVoskSettings::save()
{
    const nlohmann::json doc = {{kLogLevel, Core::severityToName(logLevel)}};
    // Replaced whole, readable by the owner only: a failed save leaves the
    // old settings as they were.
    Core::fstools::savePrivateStringToFile(file_, doc.dump());
}

} // namespace Quor::Vosk
