#pragma once

#include "quor/core/module_settings.h"

#include <memory>
#include <string>

namespace Quor::LDAPClient {

// The directory module's settings file "QuorLDAPClient.json": the log level
// plus "user" and "pass", which are only kept.
class LDAPClientSettings : public Core::IModuleSettings {
public:
    LDAPClientSettings();

    // The one settings object, reloaded from its file on every access.
    static LDAPClientSettings& instance();

    void save() override;
    void load() override;

    std::string user;
    std::string pass;
};

} // namespace Quor::LDAPClient
