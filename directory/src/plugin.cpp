#include "quor/frame/plugin.h"
#include "quor/core/logger_setup.h"
#include "quor/ldap/methods.h"
#include "quor/ldap/settings.h"

namespace Quor::LDAPClient {

void initLogger()
{
    static std::once_flag once;
    Core::logging::setUpHomeModuleLogging(
        once, "QuorLDAPClient.log", [] { return LDAPClientSettings::instance().logLevel(); });
}

namespace {

const Core::frame::Module kModule("QuorLDAPClient call.",
    {
        {"is_current_user_in_groups", &parseIsCurrentUserInGroups},
        {"resolve_user_names", &parseResolveUserNames},
        {"get_domain_name", &parseGetDomainName},
        {"version", &parseVersion},
    },
    &initLogger);

} // namespace

QUOR_DEFINE_JSON_ENTRY(executeJson, kModule)

QUOR_DECLARE_PLUGIN_API
class QUOR_EXPORT LDAPClientPlugin : public Core::frame::Plugin<LDAPClientPlugin, QuorPluginApi, &executeJson> { };

} // namespace Quor::LDAPClient

QUOR_EXPORT_PLUGIN(Quor::LDAPClient::executeJson, Quor::LDAPClient::LDAPClientPlugin)
