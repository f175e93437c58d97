#pragma once

#include <nlohmann/json.hpp>

namespace Quor::Crypto {

// The CAdES form asked for. An unknown name reads as Unknown.
enum class CadesType : int {
    Unknown = -1,
    CadesBes = 0,
    CadesXLongType1 = 1,
};

NLOHMANN_JSON_SERIALIZE_ENUM(CadesType,
    {
        {CadesType::Unknown, nullptr},
        {CadesType::CadesBes, "CadesBes"},
        {CadesType::CadesXLongType1, "CadesXLongType1"},
    })

} // namespace Quor::Crypto
