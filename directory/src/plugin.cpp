#include "quor/core/home.h"
#include "quor/core/logger_setup.h"
#include "quor/frame/frame.h"
#include "quor/frame/plugin.h"
#include "quor/ldap/methods.h"
#include "quor/ldap/settings.h"

namespace Quor::LDAPClient {

void initLogger()
{
    static std::once_flag once;
    Core::logging::ModuleLogSetup setup;
    setup.level = [] { return LDAPClientSettings::instance().logLevel(); };
    setup.file = [] { return Core::getLogsFolder() / "QuorLDAPClient.log"; };
    Core::logging::setUpModuleLogging(once, setup);
}

namespace {

const Core::frame::Module& module()
{
    static const Core::frame::Module m = [] {
        Core::frame::Module def;
        def.callRecord = "QuorLDAPClient call.";
        def.methods = {
            {"is_current_user_in_groups", &parseIsCurrentUserInGroups},
            {"resolve_user_names", &parseResolveUserNames},
            {"get_domain_name", &parseGetDomainName},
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
QUOR_DEFINE_PLUGIN_CLASS(LDAPClientPlugin, executeJson)

} // namespace Quor::LDAPClient

QUOR_EXPORT_MODULE_ALIASES(Quor::LDAPClient::executeJson, Quor::LDAPClient::LDAPClientPlugin)
