#include "quor/core/home.h"
#include "quor/core/logger_setup.h"
#include "quor/frame/frame.h"
#include "quor/frame/plugin.h"
#include "quor/templates/methods.h"
#include "quor/templates/settings.h"

namespace Quor::DocumentTemplate {

void initLogger()
{
    static std::once_flag once;
    Core::logging::ModuleLogSetup setup;
    setup.level = [] { return DTSettings::instance().logLevel(); };
    setup.file = [] { return Core::getLogsFolder() / "QuorDocumentTemplates.log"; };
    Core::logging::setUpModuleLogging(once, setup);
}

namespace {

const Core::frame::Module& module()
{
    static const Core::frame::Module m = [] {
        Core::frame::Module def;
        def.callRecord = "QuorDocumentTemplate call.";
        def.methods = {
            {"get_templates", &parseGetTemplates},
            {"set_templates_path", &parseSetTemplatesPath},
            {"get_templates_path", &parseGetTemplatesPath},
            {"version", &parseVersion},
        };
        def.initLogger = &initLogger;
        return def;
    }();
    return m;
}

} // namespace

extern "C" QUOR_EXPORT bool executeJson(const std::string& request, std::string& result)
{
    return Core::frame::execute(module(), request, result);
}

QUOR_DECLARE_PLUGIN_API
QUOR_DEFINE_PLUGIN_CLASS(DocumentTemplatePlugin, executeJson)

} // namespace Quor::DocumentTemplate

QUOR_EXPORT_MODULE_ALIASES(Quor::DocumentTemplate::executeJson, Quor::DocumentTemplate::DocumentTemplatePlugin)
