/*
 * Registers the directory module's four JSON methods and its logger setup in one module table,
 * then exports the entry function and plugin class built from it.
 */
#include "quor/frame/plugin.h"
#include "quor/core/logger_setup.h"
#include "quor/ldap/methods.h"
#include "quor/ldap/settings.h"

namespace Quor::LDAPClient {

void initLogger()
{
    // The once flag lets only the first call set up logging; the level comes from the settings,
    // which reload their file on each access.
    static std::once_flag once;
    Core::log::setUpHomeModuleLogging(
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
QUOR_DEFINE_PLUGIN_CLASS(LDAPClientPlugin, executeJson)

} // namespace Quor::LDAPClient

QUOR_EXPORT_MODULE_ALIASES(Quor::LDAPClient::executeJson, Quor::LDAPClient::LDAPClientPlugin)
