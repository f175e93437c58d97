/*
 * Implements the test helpers by forwarding to shared code: module runs go to a child process,
 * base64 to the core encoder, and settings and log paths are joined below a given home folder.
 */
#include "support.h"

#include "quor/core/base64.h"

namespace tt {

ModuleRun runModule(const fs::path& home, const std::vector<std::string>& requests, const RunOptions& options)
{
    return quortest::runModuleInChild(QUOR_TEMPLATES_MODULE, home.string(), requests, options);
}

std::string b64(const std::string& bytes) { return Quor::Core::base64::encode(bytes); }
std::string unb64(const std::string& text) { return Quor::Core::base64::decode(text); }

fs::path settingsFile(const fs::path& home) { return home / ".Quor" / "editor" / "QuorDocumentTemplates.json"; }
fs::path logFile(const fs::path& home) { return home / ".Quor" / "logs" / "QuorDocumentTemplates.log"; }

} // namespace tt
