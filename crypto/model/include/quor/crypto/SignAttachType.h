#pragma once

#include <nlohmann/json.hpp>

namespace Quor::Crypto {

// How a signature is attached to its document. An unknown name reads as
// Unknown (names are compared exactly).
enum class SignAttachType : int {
    Unknown = -1,
    Attached = 0,
    Detached = 1,
    PAdES = 2,
};

NLOHMANN_JSON_SERIALIZE_ENUM(SignAttachType,
    {
        {SignAttachType::Unknown, nullptr},
        {SignAttachType::Attached, "Attached"},
        {SignAttachType::Detached, "Detached"},
        {SignAttachType::PAdES, "PAdES"},
    })

} // namespace Quor::Crypto
