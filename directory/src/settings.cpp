/*
 * Adds the "user" and "pass" strings to the base module settings, writing them into the shared
 * JSON document on save.
 */
#include "quor/ldap/settings.h"

#include "quor/core/settings_reader.h"

namespace Quor::LDAPClient {

LDAPClientSettings::LDAPClientSettings()
    : IModuleSettings("QuorLDAPClient")
{
}

LDAPClientSettings& LDAPClientSettings::instance()
{
    static LDAPClientSettings settings;
    // Every call reloads the file, so all callers share the one object and see the file's current
    // content.
    settings.load();
    return settings;
}

void LDAPClientSettings::save()
{
    nlohmann::json& doc = mutableDocument();
    // A document that is still null becomes an object before its keys are set.
    if (doc.is_null())
        doc = nlohmann::json::object();
    doc["user"] = user;
    doc["pass"] = pass;
    IModuleSettings::save();
}

void LDAPClientSettings::load()
{
    IModuleSettings::load();
    Core::settings::readString(document(), "user", user);
    Core::settings::readString(document(), "pass", pass);
}

} // namespace Quor::LDAPClient
