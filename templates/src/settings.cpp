#include "quor/templates/settings.h"

#include "quor/core/base64.h"
#include "quor/core/home.h"
#include "quor/core/log.h"
#include "quor/core/settings_reader.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Quor::DocumentTemplate {

namespace {

constexpr char kDefaultImageName[] = "default.png";

// A name of a file inside a folder: no folder part, no NUL, not "." or "..".
bool isPlainFileName(const std::string& name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

DTSettings::DTSettings(const std::string& name)
    : IModuleSettings(name)
{
}

DTSettings& DTSettings::instance()
{
    static DTSettings settings("QuorDocumentTemplates");
    settings.load();
    return settings;
}

fs::path DTSettings::defaultTemplatesPath() { return Core::getQuorHomePath() / "editor" / "templates"; }

void DTSettings::save()
{
    nlohmann::json& doc = mutableDocument();
    if (doc.is_null())
        doc = nlohmann::json::object();
    // A save that does not reach the file leaves the document as it was.
    nlohmann::json before = doc;
    if (doc.is_object()) {
        doc["templatesPath"] = Core::base64::encode(templatesPath.string());
        doc["user"] = user;
        doc["pass"] = pass;
        // Written without "_name", read with it (see the class comment).
        doc["document_default_image"] = documentDefaultImageName;
        doc["spreadsheet_default_image"] = spreadsheetDefaultImageName;
        doc["presentation_default_image"] = presentationDefaultImageName;
    }
    // A document that is no object fails here with the JSON library's error,
    // before anything is written.
    IModuleSettings::save();
    if (!saveFailure().empty())
        mutableDocument() = std::move(before);
}

void DTSettings::load()
{
    IModuleSettings::load();
    const nlohmann::json& doc = document();
    std::string stored;
    bool resetPath = templatesPath.empty();
    if (doc.is_object()) {
        // Every key is read before anything is saved: a save writes the
        // members back into the document.
        if (Core::settings::readString(doc, "templatesPath", stored))
            resetPath = stored.empty();
        Core::settings::readString(doc, "user", user);
        Core::settings::readString(doc, "pass", pass);
        Core::settings::readString(doc, "document_default_image_name", documentDefaultImageName);
        Core::settings::readString(doc, "spreadsheet_default_image_name", spreadsheetDefaultImageName);
        Core::settings::readString(doc, "presentation_default_image_name", presentationDefaultImageName);
    }
    for (std::string* name : {&documentDefaultImageName, &spreadsheetDefaultImageName, &presentationDefaultImageName}) {
        if (!name->empty() && !isPlainFileName(*name)) {
            // The image is written into and read from the templates folder:
            // a name with a folder part could reach any file.
            QLOG_WARNING << "Default image name is not a plain file name, " << kDefaultImageName << " used";
            name->clear();
        }
        if (name->empty())
            *name = kDefaultImageName;
    }
    if (!stored.empty()) {
        templatesPath = Core::base64::decode(stored);
    } else if (doc.is_object() && resetPath) {
        // No usable folder stored: the default one, created and recorded.
        templatesPath = defaultTemplatesPath();
        fs::create_directories(templatesPath);
        save();
    }
}

} // namespace Quor::DocumentTemplate
