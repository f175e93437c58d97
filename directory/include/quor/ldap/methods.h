/*
 * Declares the directory module's request handlers; each reads a parsed JSON request and writes
 * its reply text into result.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quor::LDAPClient {

void parseIsCurrentUserInGroups(const nlohmann::json& request, std::string& result);
void parseResolveUserNames(const nlohmann::json& request, std::string& result);
void parseGetDomainName(const nlohmann::json& request, std::string& result);
void parseVersion(const nlohmann::json& request, std::string& result);

} // namespace Quor::LDAPClient
