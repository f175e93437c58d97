/*
 * Writes an operation outcome as data and error keys, and keeps the messages only when the
 * operation failed.
 */
#include "quor/crypto/RequestApiResult.h"

#include "quor/core/log.h"

namespace Quor::Crypto {

void to_json(nlohmann::json& j, const RequestApiResult& result)
{
    QLOG_VERBOSE << "[F] to_json RequestApiResult";
    j["error"] = nullptr;
    j["data"] = result.success;
    if (!result.success)
        j["error"] = result.errors;
}

} // namespace Quor::Crypto
