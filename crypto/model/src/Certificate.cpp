/*
 * Turns certificate records into the host's JSON and into the log line, and formats raw
 * serial-number bytes as hexadecimal text; the list writer hands each entry back to the
 * single-record writer.
 */
#include "quor/crypto/Certificate.h"

#include "json_helpers.h"

#include "quor/core/base64.h"

namespace Quor::Crypto {

std::string getSerialNumber(const std::uint8_t* bytes, std::uint32_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    if (!bytes)
        return text;
    // The cast comes before the multiplication so that 2 * length cannot wrap in 32 bits.
    text.reserve(2 + 2 * static_cast<std::size_t>(length));
    // Counting i down from length and reading i - 1 walks the bytes from last to first without the
    // unsigned index going below zero; {0x2C, 0x1B, 0x0A} gives 0x0A1B2C.
    for (std::uint32_t i = length; i > 0; --i) {
        const std::uint8_t b = bytes[i - 1];
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

void to_json(nlohmann::json& j, const Certificate& certificate)
{
    // Base64 carries subject and issuer bytes that are not UTF-8 to the host intact, since the
    // JSON library refuses to dump such text.
    j["Issuer"] = Core::base64::encode(certificate.issuer);
    j["Subject"] = Core::base64::encode(certificate.subject);
    j["NotBefore"] = certificate.notBefore;
    j["NotAfter"] = certificate.notAfter;
    j["SerialNumber"] = certificate.serialNumber;
    j["SigningTime"] = certificate.signingTime == kZeroSigningTime ? std::string() : certificate.signingTime;
}

void to_json(nlohmann::json& j, const CertificatePtr& certificate)
{
    if (certificate)
        to_json(j, *certificate);
}

void to_json(nlohmann::json& j, const CertificateListPtr& certificates) { jsonread::writeArray(j, certificates); }

std::ostream& operator<<(std::ostream& os, const Certificate& c)
{
    return os << "Issuer: " << c.issuer << " <> Subject: " << c.subject << " <> SerialNumber: " << c.serialNumber
              << " <> NotBefore: " << c.notBefore << " <> NotAfter: " << c.notAfter;
}

} // namespace Quor::Crypto
