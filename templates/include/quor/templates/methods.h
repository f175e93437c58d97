#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quor::DocumentTemplate {

// Handlers of the module's methods; each gets the whole request.
void parseGetTemplates(const nlohmann::json& request, std::string& result);
void parseSetTemplatesPath(const nlohmann::json& request, std::string& result);
void parseGetTemplatesPath(const nlohmann::json& request, std::string& result);
void parseVersion(const nlohmann::json& request, std::string& result);

} // namespace Quor::DocumentTemplate
