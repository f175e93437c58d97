// Modules that write no files on request: every request goes in, and every
// reply is exactly {"data":...,"error":...}.

#include "module_guard.h"

namespace quorfuzz {

void prepareHome(const std::string&) { }

bool admit(const std::string&) { return true; }

bool isReply(const nlohmann::json& reply)
{
    return reply.is_object() && reply.size() == 2 && reply.contains("data") && reply.contains("error");
}

} // namespace quorfuzz
