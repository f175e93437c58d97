#pragma once

#include "quor/core/export.h"
#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace Quor::Core {

// One JSON settings file per module: $HOME/.Quor/editor/<name>.json. The base
// owns "logLevel"; sub-classes keep their own keys in the same document and
// every key nobody reads goes back to the file unchanged.
class QUOR_EXPORT IModuleSettings {
public:
    explicit IModuleSettings(const std::string& name);
    virtual ~IModuleSettings();

    // Writes "logLevel" into the document and the document to the file. The
    // file is replaced whole: when that fails the old file stays as it was
    // and saveFailure() says why until the next save.
    virtual void save();
    // Reads the file (writing the defaults through save() when there is none).
    // A file that is not valid JSON throws the JSON library's parse error and
    // leaves the document and the log level as they were.
    virtual void load();
    // Reads the file like load() but does nothing when it is missing.
    void loadOther(const boost::filesystem::path& ignored);

    boost::filesystem::path getSettingsPath() const;

    // Why the last save() did not reach the file; empty after a good save.
    const std::string& saveFailure() const { return saveFailure_; }

    Severity logLevel() const { return logLevel_; }
    void setLogLevel(Severity level) { logLevel_ = level; }
    const nlohmann::json& document() const { return document_; }
    const std::string& name() const { return name_; }

protected:
    nlohmann::json& mutableDocument() { return document_; }

private:
    void readFile(const boost::filesystem::path& path);
    // The settings path for the current HOME, formed again only when HOME
    // has changed since the last call.
    const boost::filesystem::path& currentPath() const;
    mutable std::string pathHome_;
    mutable boost::filesystem::path path_;

    // Identity of the file as last read (device, inode, size, change times):
    // a file that has not changed since is not parsed again.
    struct FileStamp {
        unsigned long long dev = 0, ino = 0, size = 0;
        long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const FileStamp& o) const;
    };
    bool haveStamp_ = false;
    FileStamp stamp_;

    std::string saveFailure_;

    Severity logLevel_ = info;
    nlohmann::json document_;
    std::string name_;
};

} // namespace Quor::Core
