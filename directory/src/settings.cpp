#include "quor/ldap/settings.h"

namespace Quor::LDAPClient {

LDAPClientSettings::LDAPClientSettings() : IModuleSettings("QuorLDAPClient") {}

LDAPClientSettings& LDAPClientSettings::instance()
{
    static LDAPClientSettings settings;
    settings.load();
    return settings;
}

void LDAPClientSettings::save()
{
    nlohmann::json& doc = mutableDocument();
    if (doc.is_null())
        doc = nlohmann::json::object();
    doc["user"] = user;
    doc["pass"] = pass;
    IModuleSettings::save();
}

void LDAPClientSettings::load()
{
    IModuleSettings::load();
    const nlohmann::json& doc = document();
    if (!doc.is_object())
        return;
    if (auto it = doc.find("user"); it != doc.end())
        user = it->get<std::string>();
    if (auto it = doc.find("pass"); it != doc.end())
        pass = it->get<std::string>();
}

} // namespace Quor::LDAPClient
