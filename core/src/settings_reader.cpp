/*
 * Reads a module's settings file as JSON and looks up single members in the parsed document.
 * readString and readLogLevel return without change when the document is not an object or lacks
 * the key.
 */
#include "quor/core/settings_reader.h"

#include "quor/core/fstools.h"
#include "quor/core/log.h"

namespace Quor::Core::settings {

nlohmann::json readFile(const boost::filesystem::path& path)
{
    std::string text;
    std::string why;
    if (fstools::readRegularFile(path, kMaxFileSize, text, &why) != fstools::ReadStatus::ok) {
        QLOG_ERROR << "Settings file is not read: " << why;
        // A file that cannot be read is parsed as empty text, so the parse below throws instead of
        // yielding a default document.
        text.clear();
    }
    return nlohmann::json::parse(text);
}

bool readString(const nlohmann::json& document, const char* key, std::string& member)
{
    if (!document.is_object())
        return false;
    const auto it = document.find(key);
    if (it == document.end())
        return false;
    member = it->get<std::string>();
    return true;
}

Severity readLogLevel(const nlohmann::json& document, Severity fallback, const char* key)
{
    if (!document.is_object())
        return fallback;
    const auto it = document.find(key);
    if (it == document.end())
        return fallback;
    // A present key that holds no string, or an unknown name, gives none, not the fallback.
    return it->is_string() ? severityFromName(it->get<std::string>()) : none;
}

} // namespace Quor::Core::settings
