/*
 * Decodes an attached signed message and copies out its content. The whole message goes to the
 * decoder in one final update, and the content is read with two calls, first for its length, then
 * for its bytes. The guard closes the message on every return.
 */
#include "quor/crypto/cp/CpExtract.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CpCryptMsgHandlerGuard.h"
#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

namespace Quor::Crypto::CryptoPro {

RequestApiResultPtr CpExtract::extractMessage(
    const std::vector<unsigned char>& signedMessage, std::vector<unsigned char>& content)
{
    QLOG_VERBOSE << "[M] CpExtract::extractMessage";
    auto& api = CryptoProLibApi::instance();
    // No message type and no flags: the decoder takes the type from the message and expects the
    // content inside it.
    CpCryptMsgHandlerGuard message(
        api.CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!message)
        return GetResultWithError("CpExtract::extractMessage CryptMsgOpenToDecode");
    if (!api.CryptMsgUpdate(message.get(), signedMessage.data(), static_cast<DWORD>(signedMessage.size()), TRUE))
        return GetResultWithError("CpExtract::extractMessage CryptMsgUpdate");
    DWORD length = 0;
    if (!api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &length))
        return GetResultWithError("CpExtract::extractMessage CryptMsgGetParam, for get extracted message length.");
    QLOG_INFO << "The size for the extracted BLOB is " << length;
    content.resize(length);
    if (!api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, content.data(), &length)) {
        content.clear();
        return GetResultWithError("CpExtract::extractMessage CryptMsgGetParam, for get extracted message data.");
    }
    // The second call may report fewer bytes than the first, so the buffer is cut to that length.
    content.resize(length);
    QLOG_INFO << "The message was extracted successfully.";
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

} // namespace Quor::Crypto::CryptoPro
