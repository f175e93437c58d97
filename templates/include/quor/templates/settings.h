#pragma once

#include "quor/core/module_settings.h"

#include <boost/filesystem/path.hpp>
#include <string>

namespace Quor::DocumentTemplate {

// The templates module's settings file "QuorDocumentTemplates.json".
//
// The three image names are written under "document_default_image" (etc.)
// and read from "document_default_image_name" (etc.): files in use rely on
// that pair, so both keys are kept as they are.
class DTSettings : public Core::IModuleSettings {
public:
    explicit DTSettings(const std::string& name);

    // The one settings object ("QuorDocumentTemplates"), reloaded from its
    // file on every call.
    static DTSettings& instance();

    void save() override;
    // An empty or missing "templatesPath" selects $HOME/.Quor/editor/templates,
    // creates that folder and rewrites the file.
    void load() override;

    static boost::filesystem::path defaultTemplatesPath();

    boost::filesystem::path templatesPath;
    std::string user;
    std::string pass;
    std::string documentDefaultImageName;
    std::string spreadsheetDefaultImageName;
    std::string presentationDefaultImageName;
};

} // namespace Quor::DocumentTemplate
