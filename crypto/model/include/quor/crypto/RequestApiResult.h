#pragma once

#include <nlohmann/json.hpp>

#include <list>
#include <memory>
#include <string>

namespace Quor::Crypto {

// Outcome of an operation that produces bytes (signing, co-signing,
// extraction, saving a file): whether it succeeded and the messages for the
// host, in the order they were added.
struct RequestApiResult {
    bool success = false;
    std::list<std::string> errors;
};

using RequestApiResultPtr = std::shared_ptr<RequestApiResult>;

// {"data":true,"error":null} on success (messages are dropped), otherwise
// {"data":false,"error":[messages...]}.
void to_json(nlohmann::json& j, const RequestApiResult& result);

} // namespace Quor::Crypto
