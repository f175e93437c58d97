#pragma once

#include <nlohmann/json.hpp>

namespace Quor::Crypto {

// Cryptographic providers a request can name. 0 has no name and no objects.
enum class CryptoProvider : int {
    Unknown = -1,
    CryptoPro = 1,
    Native = 2,
};

// JSON names, searched in order: "CryptoPRO" and "CryptoPro" read as
// CryptoPro, which is written "CryptoPRO"; anything else reads as Unknown,
// and a value without a name is written as null.
NLOHMANN_JSON_SERIALIZE_ENUM(CryptoProvider,
    {
        {CryptoProvider::Unknown, nullptr},
        {CryptoProvider::CryptoPro, "CryptoPRO"},
        {CryptoProvider::CryptoPro, "CryptoPro"},
        {CryptoProvider::Native, "Native"},
    })

} // namespace Quor::Crypto
