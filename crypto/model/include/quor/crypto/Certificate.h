#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Quor::Crypto {

// Text fields of one X.509 certificate. Dates are "dd/mm/yyyy hh:mm:ss UTC";
// `signingTime` is set only when the record describes a signer of a message.
struct Certificate {
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::string serialNumber;
    std::string signingTime;
};

using CertificatePtr = std::shared_ptr<Certificate>;
using CertificateList = std::vector<CertificatePtr>;
using CertificateListPtr = std::shared_ptr<CertificateList>;

// The signing time of a zero FILETIME: written to JSON as "".
inline constexpr const char* kZeroSigningTime = "01/01/1601 00:00:00 UTC";

// "0x" and the bytes as upper-case hexadecimal, last byte first (the store
// keeps serial numbers least significant byte first).
std::string getSerialNumber(const std::uint8_t* bytes, std::uint32_t length);

// Six keys: "Issuer" and "Subject" as Base64 of their bytes, the dates and
// the serial number as they are.
void to_json(nlohmann::json& j, const Certificate& certificate);
// An empty pointer leaves `j` unchanged.
void to_json(nlohmann::json& j, const CertificatePtr& certificate);
// An array, one element per entry (null for an empty entry).
void to_json(nlohmann::json& j, const CertificateListPtr& certificates);

// The log form: "Issuer: ... <> Subject: ... <> SerialNumber: ... <>
// NotBefore: ... <> NotAfter: ...".
std::ostream& operator<<(std::ostream& os, const Certificate& certificate);

} // namespace Quor::Crypto
