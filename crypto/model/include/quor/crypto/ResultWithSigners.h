#pragma once

#include "quor/crypto/SignInfo.h"

#include <nlohmann/json.hpp>

#include <list>
#include <memory>
#include <string>

namespace Quor::Crypto {

// Outcome of a verification: the signers found, in signer-index order, the
// certificates carried in a detached signature (empty pointer when not
// collected) and the messages of the verification.
struct ResultWithSigners {
    SignInfoListPtr signInfoList;
    SignInfoListPtr chain;
    std::list<std::string> errors;
};

using VerifySignResultPtr = std::shared_ptr<ResultWithSigners>;

// "data": the signers, "error": null; with no signer "data" is null and
// "error" the messages. "chain" is added whenever it is set.
void to_json(nlohmann::json& j, const ResultWithSigners& result);

} // namespace Quor::Crypto
