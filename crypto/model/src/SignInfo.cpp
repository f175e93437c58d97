/*
 * Writes one signer as its certificate's keys plus the verified flag, and writes a list of signers
 * as an array through the shared list writer.
 */
#include "quor/crypto/SignInfo.h"

#include "json_helpers.h"

#include "quor/core/log.h"

namespace Quor::Crypto {

void to_json(nlohmann::json& j, const SignInfo& info)
{
    if (!info.certificate) {
        QLOG_ERROR << "In JSON serialization SignInfo struct - member 'certificate' is null";
        return;
    }
    to_json(j, *info.certificate);
    j["Verifyed"] = info.verified;
}

void to_json(nlohmann::json& j, const SignInfoPtr& info)
{
    if (info)
        to_json(j, *info);
}

void to_json(nlohmann::json& j, const SignInfoListPtr& list) { jsonread::writeArray(j, list); }

} // namespace Quor::Crypto
