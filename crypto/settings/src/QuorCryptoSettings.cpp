/*
 * Keeps the module's settings in one process-wide object. Construction writes the defaults when
 * the file's status shows it missing or cannot be read, and loads the file otherwise. load applies
 * only the keys the file contains, and save writes all three as compact JSON readable by the owner
 * alone. The log level is stored by name and matched by its position in kLevelNames, so that order
 * must follow Core::Severity's values.
 */
#include "quor/crypto/QuorCryptoSettings.h"

#include "quor/core/log.h"
#include "quor/crypto/fstools.h"

#include <array>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Quor::Crypto {

namespace {

constexpr char kLogLevel[] = "logLevel";
constexpr char kCryptoPro[] = "cryptoPro";
constexpr char kCades[] = "cades";

// The severity names in the order the file is matched against them.
constexpr std::array<const char*, 7> kLevelNames = {"none", "fatal", "error", "warning", "info", "debug", "verbose"};

// The matching index is cast to Severity. For example, "debug" is index 5. A value that is not one
// of the names, or not a string at all, gives none.
Core::Severity levelFromJson(const json& value)
{
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (value == kLevelNames[i])
            return static_cast<Core::Severity>(i);
    }
    return Core::none;
}

// A level outside 0..6 is written as "none".
const char* levelName(Core::Severity level)
{
    const int i = static_cast<int>(level);
    return (i >= 0 && i < static_cast<int>(kLevelNames.size())) ? kLevelNames[static_cast<std::size_t>(i)] : "none";
}

} // namespace

QuorCryptoSettings::QuorCryptoSettings(const fs::path& settingsFile)
    : settingsFilePath(settingsFile)
{
    // A status error is treated like a missing file, so the defaults are saved instead of loaded.
    boost::system::error_code ec;
    const fs::file_status status = fs::status(settingsFilePath, ec);
    if (ec || status.type() == fs::file_not_found)
        save();
    else
        load(settingsFilePath);
}

fs::path QuorCryptoSettings::getEditorSettingsHomePath()
{
    const char* home = std::getenv("HOME");
    // With HOME unset the folder is /tmp/.Quor/editor.
    return fs::path(home ? home : "/tmp") / ".Quor" / "editor";
}

fs::path QuorCryptoSettings::getSettingsFilePath()
{
    const fs::path folder = getEditorSettingsHomePath();
    boost::system::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec || status.type() == fs::file_not_found) {
        // A failure to create the folder is logged and the path is still returned; the later read
        // or write then fails on its own.
        fs::create_directories(folder, ec);
        if (ec)
            QLOG_ERROR << "Error create Quor home path: " << ec.message();
    }
    return folder / "settings.json";
}

fs::path QuorCryptoSettings::getLogFilePath() { return getEditorSettingsHomePath() / "QuorCryptoModule.log"; }

QuorCryptoSettings& QuorCryptoSettings::instance()
{
    // A constructor that throws leaves the object unmade; the next call tries again.
    static QuorCryptoSettings settings(getSettingsFilePath());
    return settings;
}

void QuorCryptoSettings::load(const fs::path& path)
{
    std::vector<char> buffer;
    if (!fstools::readFileToVector(path, buffer))
        return;
    // Exceptions are enabled and comments are not allowed, so invalid JSON throws from here.
    const json document = json::parse(buffer.begin(), buffer.end(), nullptr, true, false);
    from_json(document, *this);
}

void QuorCryptoSettings::save()
{
    json document;
    to_json(document, *this);
    // Settings are the user's own: readable by the owner only.
    Core::fstools::savePrivateStringToFile(
        settingsFilePath, document.dump(-1, ' ', false, json::error_handler_t::strict));
}

void to_json(json& j, const QuorCryptoSettings& s)
{
    j = json{{kLogLevel, levelName(s.logLevel)}, {kCryptoPro, s.cryptoProPath}, {kCades, s.cadesPath}};
}

void from_json(const json& j, QuorCryptoSettings& s)
{
    // A top-level value that is not an object leaves every setting as it was.
    if (!j.is_object())
        return;
    if (j.contains(kLogLevel))
        s.logLevel = levelFromJson(j.at(kLogLevel));
    if (j.contains(kCryptoPro))
        s.cryptoProPath = j.at(kCryptoPro).get<std::string>();
    if (j.contains(kCades))
        s.cadesPath = j.at(kCades).get<std::string>();
}

} // namespace Quor::Crypto
