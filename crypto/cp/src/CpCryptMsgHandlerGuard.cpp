#include "quor/crypto/cp/CpCryptMsgHandlerGuard.h"

#include "quor/crypto/cp/CryptoProLibApi.h"

namespace Quor::Crypto::CryptoPro {

CpCryptMsgHandlerGuard::~CpCryptMsgHandlerGuard()
{
    if (!handle)
        return;
    try {
        CryptoProLibApi::instance().CryptMsgClose(handle);
    } catch (...) {
        // A destructor does not throw; a handle is only ever made through a
        // resolved binding, so its close function is resolved too.
    }
}

} // namespace Quor::Crypto::CryptoPro
