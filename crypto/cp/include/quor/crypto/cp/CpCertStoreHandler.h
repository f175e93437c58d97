#pragma once

#include "cades_api.h"

#include <string>

namespace Quor::Crypto::CryptoPro {

// Owns one open system certificate store; closes it when it goes.
class CpCertStoreHandler {
public:
    // Keeps the name and opens the store.
    explicit CpCertStoreHandler(std::wstring storeName);
    ~CpCertStoreHandler();
    CpCertStoreHandler(const CpCertStoreHandler&) = delete;
    CpCertStoreHandler& operator=(const CpCertStoreHandler&) = delete;

    // False without doing anything when a store is already open; otherwise
    // whether a handle was obtained.
    bool open();
    // Closes with the check flag; a close that fails keeps the handle, so
    // that a second close() tries again.
    void close();
    bool isValid() const { return handler != nullptr; }
    HCERTSTORE getHandler() const { return handler; }
    HCERTSTORE operator*() const { return handler; }

private:
    HCERTSTORE handler = nullptr;
    std::wstring storeName;
};

} // namespace Quor::Crypto::CryptoPro
