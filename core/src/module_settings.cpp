#include "quor/core/module_settings.h"

#include "quor/core/fstools.h"
#include "quor/core/home.h"
#include "quor/core/settings_reader.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace Quor::Core {

namespace {

bool statFile(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

} // namespace

bool IModuleSettings::FileStamp::operator==(const FileStamp& o) const
{
    return dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec &&
        ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

IModuleSettings::IModuleSettings(const std::string& name)
    : name_(name)
{
}

IModuleSettings::~IModuleSettings() = default;

fs::path IModuleSettings::getSettingsPath() const { return currentPath(); }

const fs::path& IModuleSettings::currentPath() const
{
    const char* home = std::getenv("HOME");
    if (!home || path_.empty() || pathHome_ != home) {
        path_ = getQuorHomePath() / "editor" / (name_ + ".json"); // throws without HOME
        pathHome_ = home;
    }
    return path_;
}

void IModuleSettings::readFile(const fs::path& path)
{
    // Parse first: a broken file leaves the document and level untouched.
    nlohmann::json parsed = settings::readFile(path);
    document_ = std::move(parsed);
    logLevel_ = settings::readLogLevel(document_, logLevel_);
}

void IModuleSettings::load()
{
    const fs::path& path = currentPath();
    struct stat st { };
    if (!statFile(path, st)) {
        save();
        return;
    }
    // Every request reloads the settings; the file is parsed again only
    // when it has changed on disk since it was last read.
    const FileStamp now{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
        static_cast<unsigned long long>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
        st.st_ctim.tv_nsec};
    if (haveStamp_ && now == stamp_)
        return;
    haveStamp_ = false;
    readFile(path);
    // A file changed within the last second may change again without its
    // times moving (they tick coarsely): trust the stamp only for older files.
    stamp_ = now;
    haveStamp_ = std::time(nullptr) - st.st_mtim.tv_sec > 1;
}

void IModuleSettings::loadOther(const fs::path&)
{
    const fs::path path = getSettingsPath();
    if (fs::exists(path))
        readFile(path);
}

void IModuleSettings::save()
{
    haveStamp_ = false; // whatever happens to the file, read it again next time
    if (document_.is_null())
        document_ = nlohmann::json::object();
    document_["logLevel"] = severityToName(logLevel_);
    // Settings files may hold credentials: owner-only. The file is replaced
    // whole or not at all, so a failed save leaves the old one readable.
    std::string failure;
    if (!fstools::savePrivateStringToFile(currentPath(), document_.dump(2), &failure))
        saveFailure_ = failure.empty() ? std::string("unknown error") : failure;
    else
        saveFailure_.clear();
}

} // namespace Quor::Core
