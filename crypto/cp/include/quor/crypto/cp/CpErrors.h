#pragma once

#include "quor/crypto/RequestApiResult.h"

#include "cades_api.h"

#include <string>

// Error texts shared by the signer, the verifier and the extracter.
namespace Quor::Crypto::CryptoPro {

// The provider's text of its last error in UTF-8; empty when there is no
// error code or no text for it.
std::string GetLastErrorMessage();

// {false, [text]} for the last error, the text being the provider's or
// "Error 0x" and the code in hexadecimal; `context` is only logged. An empty
// pointer when the provider reports no error code.
RequestApiResultPtr GetResultWithError(const std::string& context);

// The text of a CAdES verification status (logged at error as well).
std::string CadesVerifyMessageDwStatus(unsigned int status);

// The hash algorithm that goes with the certificate's GOST key, or null.
const char* GetHashOid(const CERT_CONTEXT* context);

} // namespace Quor::Crypto::CryptoPro
