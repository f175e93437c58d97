#pragma once

#include "quor/core/severity.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace Quor::Crypto {

// The signature module's own settings: log level, the provider tool found on
// disk and the CAdES path, kept as one compact JSON object in
// $HOME/.Quor/editor/settings.json.
class QuorCryptoSettings {
public:
    explicit QuorCryptoSettings(const boost::filesystem::path& settingsFile);

    // $HOME/.Quor/editor ("/tmp" in place of HOME when it is unset).
    static boost::filesystem::path getEditorSettingsHomePath();
    // settings.json in that folder, which is created when missing.
    static boost::filesystem::path getSettingsFilePath();
    // QuorCryptoModule.log in that folder.
    static boost::filesystem::path getLogFilePath();

    // The one settings object of the process, made on first use.
    static QuorCryptoSettings& instance();

    // Applies the file at `path`; a missing or empty file changes nothing.
    // Invalid JSON and wrong value types throw.
    void load(const boost::filesystem::path& path);
    // Writes the current values to the settings file; failures are logged.
    void save();

    Core::Severity logLevel = Core::info;
    std::string cryptoProPath;
    std::string cadesPath;
    boost::filesystem::path settingsFilePath;
};

void to_json(nlohmann::json& j, const QuorCryptoSettings& s);
void from_json(const nlohmann::json& j, QuorCryptoSettings& s);

} // namespace Quor::Crypto
