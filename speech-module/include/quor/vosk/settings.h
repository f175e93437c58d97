#pragma once

#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>

namespace Quor::Vosk {

// The module's settings file "quor_settings.json" next to the running
// program's executable: {"logLevel":"info"}.
class QuorVoskSettings {
public:
    // The one instance of the process, loaded on first use; a missing file is
    // written with the defaults. Throws when the file is not valid JSON.
    static QuorVoskSettings& instance();

    // Loads `file`, writing it with the defaults when nothing exists there.
    explicit QuorVoskSettings(boost::filesystem::path file);

    // Writes the settings compactly, creating missing parent folders.
    void save();

    const boost::filesystem::path& file() const { return file_; }

    Core::Severity logLevel = Core::info;

private:
    void load();

    boost::filesystem::path file_;
};

// The folder of the running program's executable ("/proc/self/exe").
boost::filesystem::path executableFolder();

} // namespace Quor::Vosk
