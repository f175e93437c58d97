#pragma once

// The operations of the signature module that programs linking it may call
// directly; each returns the same result text as the JSON request behind it.

#include "quor/core/export.h"
#include "quor/crypto/CryptoProvider.h"
#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/SignOptions.h"

#include <boost/filesystem/path.hpp>
#include <string>

namespace Quor::Crypto {

// The module's JSON entry function.
extern "C" QUOR_EXPORT bool executeJsonRequest(const std::string& request, std::string& result);

QUOR_EXPORT std::string getCertificateList(CryptoProvider provider);
QUOR_EXPORT std::string findCertificate(const std::string& text, CryptoProvider provider);
QUOR_EXPORT std::string getProviderList();
QUOR_EXPORT std::string getCryptoModuleVersion();
QUOR_EXPORT std::string CompileTimestamp();
QUOR_EXPORT std::string getFileAsBase64(const boost::filesystem::path& path);
QUOR_EXPORT std::string saveFileFromBase64String(const boost::filesystem::path& path, const std::string& base64);
QUOR_EXPORT std::string executeCommandsFromFile(const std::string& path);

QUOR_EXPORT std::string signFile(SignOptions& options, InternalSignOptions& internal);
QUOR_EXPORT std::string cosignFile(SignOptions& options, InternalSignOptions& internal);
QUOR_EXPORT std::string signData(SignOptions& options, InternalSignOptions& internal, const std::string& base64Data);

QUOR_EXPORT std::string verifySign(const boost::filesystem::path& file, CryptoProvider provider);
QUOR_EXPORT std::string verifySign(
    const std::string& document, const std::string& signature, bool attached, CryptoProvider provider);
QUOR_EXPORT std::string extractData(const boost::filesystem::path& file, CryptoProvider provider);

namespace fstools {
// Whether a provider tool ("cptools" or "certmgr") is found on disk; the
// path found is remembered in the settings.
bool cryptoproIsInstalled();
} // namespace fstools

} // namespace Quor::Crypto
