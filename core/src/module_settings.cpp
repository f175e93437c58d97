#include "quor/core/module_settings.h"

#include "quor/core/fstools.h"
#include "quor/core/home.h"

namespace fs = boost::filesystem;

namespace Quor::Core {

IModuleSettings::IModuleSettings(const std::string& name) : name_(name) {}

IModuleSettings::~IModuleSettings() = default;

fs::path IModuleSettings::getSettingsPath() const { return getQuorHomePath() / "editor" / (name_ + ".json"); }

void IModuleSettings::readFile(const fs::path& path)
{
    std::string text;
    fstools::readFileToString(path, text);
    // Parse first: a broken file leaves the document and level untouched.
    nlohmann::json parsed = nlohmann::json::parse(text);
    document_ = std::move(parsed);
    if (document_.is_object()) {
        auto it = document_.find("logLevel");
        if (it != document_.end())
            logLevel_ = it->is_string() ? severityFromName(it->get<std::string>()) : none;
    }
}

void IModuleSettings::load()
{
    const fs::path path = getSettingsPath();
    boost::system::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_not_found || st.type() == fs::status_error) {
        save();
        return;
    }
    readFile(path);
}

void IModuleSettings::loadOther(const fs::path&)
{
    const fs::path path = getSettingsPath();
    if (fs::exists(path))
        readFile(path);
}

void IModuleSettings::save()
{
    if (document_.is_null())
        document_ = nlohmann::json::object();
    document_["logLevel"] = severityToName(logLevel_);
    // Settings files may hold credentials: owner-only.
    fstools::savePrivateStringToFile(getSettingsPath(), document_.dump(2));
}

} // namespace Quor::Core
