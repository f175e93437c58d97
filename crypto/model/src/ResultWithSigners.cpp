/*
 * Writes a verification outcome: the signers go under data or, when there are none, the messages
 * go under error; chain is added only when collected.
 */
#include "quor/crypto/ResultWithSigners.h"

#include "quor/core/log.h"

namespace Quor::Crypto {

void to_json(nlohmann::json& j, const ResultWithSigners& result)
{
    QLOG_VERBOSE << "[F] to_json ResultWithSigners";
    j["error"] = nullptr;
    j["data"] = nullptr;
    if (!result.signInfoList || result.signInfoList->empty())
        j["error"] = result.errors;
    else
        to_json(j["data"], result.signInfoList);
    if (result.chain)
        to_json(j["chain"], result.chain);
}

} // namespace Quor::Crypto
