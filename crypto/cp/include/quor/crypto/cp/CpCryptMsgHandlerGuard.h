#pragma once

#include "cades_api.h"

namespace Quor::Crypto::CryptoPro {

// Owns an open message handle (possibly null) and closes it when it goes.
class CpCryptMsgHandlerGuard {
public:
    explicit CpCryptMsgHandlerGuard(HCRYPTMSG handle)
        : handle(handle)
    {
    }
    ~CpCryptMsgHandlerGuard();
    CpCryptMsgHandlerGuard(const CpCryptMsgHandlerGuard&) = delete;
    CpCryptMsgHandlerGuard& operator=(const CpCryptMsgHandlerGuard&) = delete;

    explicit operator bool() const { return handle != nullptr; }
    HCRYPTMSG get() const { return handle; }

private:
    HCRYPTMSG handle;
};

} // namespace Quor::Crypto::CryptoPro
