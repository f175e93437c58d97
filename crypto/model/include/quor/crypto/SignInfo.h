#pragma once

#include "quor/crypto/Certificate.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace Quor::Crypto {

// One signer of a signed message (or a certificate carried in it): its
// certificate, which may be absent, and whether its signature verified.
struct SignInfo {
    CertificatePtr certificate;
    bool verified = false;
};

using SignInfoPtr = std::shared_ptr<SignInfo>;
using SignInfoList = std::vector<SignInfoPtr>;
using SignInfoListPtr = std::shared_ptr<SignInfoList>;

// The certificate's six keys and "Verifyed". Without a certificate an error
// is logged and `j` is left unchanged.
void to_json(nlohmann::json& j, const SignInfo& info);
// An empty pointer leaves `j` unchanged.
void to_json(nlohmann::json& j, const SignInfoPtr& info);
// An array, one element per entry (null for an empty entry or an entry
// without certificate).
void to_json(nlohmann::json& j, const SignInfoListPtr& list);

} // namespace Quor::Crypto
