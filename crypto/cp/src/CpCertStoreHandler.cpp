/*
 * Holds one system store handle from construction to destruction, opened and closed through the
 * provider binding. open() does nothing while a handle is held, and close() clears the handle only
 * after a successful close. Both catch the exception an unresolved binding function throws, so
 * neither lets it out.
 */
#include "quor/crypto/cp/CpCertStoreHandler.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <exception>

namespace Quor::Crypto::CryptoPro {

CpCertStoreHandler::CpCertStoreHandler(std::wstring storeName)
    : storeName(std::move(storeName))
{
    open();
}

CpCertStoreHandler::~CpCertStoreHandler() { close(); }

bool CpCertStoreHandler::open()
{
    if (handler)
        return false;
    try {
        handler = CryptoProLibApi::instance().CertOpenSystemStoreW(0, storeName.c_str());
    } catch (const std::exception& e) {
        QLOG_ERROR << "Open CertSystemStoreError: " << e.what();
        return false;
    }
    return handler != nullptr;
}

void CpCertStoreHandler::close()
{
    if (!handler)
        return;
    try {
        if (CryptoProLibApi::instance().CertCloseStore(handler, CERT_CLOSE_STORE_CHECK_FLAG))
            handler = nullptr;
    } catch (const std::exception& e) {
        QLOG_ERROR << "Close CertSystemStorageError: " << e.what();
    }
}

} // namespace Quor::Crypto::CryptoPro
