#pragma once

#include "quor/crypto/CadesType.h"
#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/SignAttachType.h"
#include "quor/crypto/WatermarkOptions.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace Quor::Crypto {

// Everything a sign request asks for. The comments give each field's JSON
// key and where it is found: in `args` or in its member "sign_info".
struct SignOptions {
    WatermarkOptions watermark;                          // sign_info "watermark"
    boost::filesystem::path file;                        // args "file", Base64 of the path
    boost::filesystem::path outputFile;                  // args "output_file", Base64; "file" when absent
    std::string searchString;                            // sign_info "search_string", Base64
    std::string tspUrl;                                  // sign_info "tsp_url"
    std::string ocspUrl;                                 // sign_info "ocsp_url"
    std::string reason = "Причина не указана";           // args "reason", Base64
    std::string document;                                // args "document"
    std::string signature;                               // args "signature"
    SignAttachType attachType = SignAttachType::Unknown; // sign_info "attach_type"
    CadesType cadesType = CadesType::CadesBes;           // sign_info "cades_type"
    CryptoProvider provider = CryptoProvider::Unknown;   // sign_info "provider"
    bool cosign = false;                                 // sign_info "cosign"
    bool cosignForce = false;                            // sign_info "cosign_force"
    bool hasWatermark = false;                           // set by the request layer when the stamp has lines
    bool saveWithErrors = true;                          // sign_info "save_with_errors"
    std::string lang = "ru";                             // args "lang"
};

// Reads the whole `args` object. A non-object throws the JSON library's type
// error 305; a present key of the wrong type throws its type error 302, the
// fields read before it keeping their values.
void from_json(const nlohmann::json& args, SignOptions& options);

} // namespace Quor::Crypto
