/*
 * Registers the templates module with the frame: request names map to the handlers of methods.cpp,
 * and the macros export the JSON entry point, the plugin class and its aliases.
 */
#include "quor/frame/plugin.h"
#include "quor/core/logger_setup.h"
#include "quor/templates/methods.h"
#include "quor/templates/settings.h"

namespace Quor::DocumentTemplate {

void initLogger()
{
    // The flag makes logging set up once per process; the level comes from the settings through
    // the callback.
    static std::once_flag once;
    Core::log::setUpHomeModuleLogging(
        once, "QuorDocumentTemplates.log", [] { return DTSettings::instance().logLevel(); });
}

namespace {

const Core::frame::Module kModule("QuorDocumentTemplate call.",
    {
        {"get_templates", &parseGetTemplates},
        {"set_templates_path", &parseSetTemplatesPath},
        {"get_templates_path", &parseGetTemplatesPath},
        {"version", &parseVersion},
    },
    &initLogger);

} // namespace

QUOR_DEFINE_JSON_ENTRY(executeJson, kModule)

QUOR_DECLARE_PLUGIN_API
QUOR_DEFINE_PLUGIN_CLASS(DocumentTemplatePlugin, executeJson)

} // namespace Quor::DocumentTemplate

QUOR_EXPORT_MODULE_ALIASES(Quor::DocumentTemplate::executeJson, Quor::DocumentTemplate::DocumentTemplatePlugin)
