/*
 * Turns the provider's last error into texts for results and logs. GetLastErrorMessage asks
 * FormatMessageW for the system text of the current code and converts it to UTF-8.
 * GetResultWithError wraps that text, or a hexadecimal fallback, in a failed result.
 * CadesVerifyMessageDwStatus maps a verification status to a fixed message, and GetHashOid picks
 * the hash for a certificate's GOST key.
 */
#include "quor/crypto/cp/CpErrors.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <cstdio>
#include <cstring>

namespace Quor::Crypto::CryptoPro {

std::string GetLastErrorMessage()
{
    auto& api = CryptoProLibApi::instance();
    const DWORD code = api.GetLastError();
    // Code 0 means no error, so no lookup is made.
    if (code == 0)
        return std::string();
    wchar_t* buffer = nullptr;
    const DWORD length =
        api.FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
            nullptr, code, LANG_NEUTRAL_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring wide;
    if (buffer) {
        wide.assign(buffer, length);
        api.LocalFree(buffer);
    }
    if (wide.empty())
        return std::string();
    const int wideLength = static_cast<int>(wide.size());
    // The first call only measures the UTF-8 size and the second writes exactly that many bytes.
    // Passing the wide length instead of -1 keeps a terminator out of the result.
    const int size = api.WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    api.WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), wideLength, text.data(), size, nullptr, nullptr);
    return text;
}

RequestApiResultPtr GetResultWithError(const std::string& context)
{
    const DWORD code = CryptoProLibApi::instance().GetLastError();
    // A zero code gives an empty pointer, with no message and no log line.
    if (code == 0)
        return nullptr;
    std::string message = GetLastErrorMessage();
    if (message.empty()) {
        char hex[32];
        // For example, code 0x1f with no system text gives "Error 0x1f".
        std::snprintf(hex, sizeof hex, "Error 0x%x", unsigned(code));
        message = hex;
    }
    QLOG_ERROR << context << " : " << message;
    return std::make_shared<RequestApiResult>(RequestApiResult{false, {message}});
}

std::string CadesVerifyMessageDwStatus(unsigned int status)
{
    std::string text;
    // Statuses without a case, 0 included, fall to the default text carrying the number; status 42
    // gives "Код ошибки: 42 не известен".
    switch (status) {
    case 1:
        text = "Отсутствуют или имеют неправильный формат атрибуты со ссылками и значениями доказательств "
               "подлинности.";
        break;
    case 2:
        text = "Сертификат, на ключе которого было подписано сообщение, не найден.";
        break;
    case 3:
        text = "В сообщении не найден действительный штамп времени на подпись.";
        break;
    case 4:
        text = "Значения ссылок на доказательства подлинности и сами доказательства, вложенные в сообщение, не "
               "соответствуют друг другу.";
        break;
    case 5:
        text = "Не удалось построить цепочку для сертификата, на ключе которого подписано сообщение.";
        break;
    case 6:
        text = "Ошибка проверки конечного сертификата на отзыв.";
        break;
    case 7:
        text = "Ошибка проверки сертификата цепочки на отзыв.";
        break;
    case 8:
        text = "Сообщение содержит неверную подпись.";
        break;
    case 9:
        text = "В сообщении не найден действительный штамп времени на доказательства подлинности подписи.";
        break;
    case 13:
        text = "Значение подписанного атрибута content-type не совпадает со значением, указанным в поле "
               "encapContentInfo.eContentType.";
        break;
    default:
        text = "Код ошибки: " + std::to_string(status) + " не известен";
        break;
    }
    if (!text.empty())
        QLOG_ERROR << text;
    return text;
}

const char* GetHashOid(const CERT_CONTEXT* context)
{
    QLOG_VERBOSE << "[F] GetHashOid";
    if (!context || !context->pCertInfo) {
        QLOG_ERROR << "Certificate context null";
        return nullptr;
    }
    const char* keyOid = context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (!keyOid)
        return nullptr;
    // Each of the three rows pairs one GOST key algorithm OID with its hash OID.
    static const struct {
        const char* key;
        const char* hash;
    } table[] = {{szOID_CP_GOST_R3410EL, szOID_CP_GOST_R3411}, {szOID_CP_GOST_R3410_12_256, szOID_CP_GOST_R3411_12_256},
        {szOID_CP_GOST_R3410_12_512, szOID_CP_GOST_R3411_12_512}};
    // OIDs are compared as whole strings. A key outside the table gives null, which the signer
    // passes on as its hash OID.
    for (const auto& row : table)
        if (std::strcmp(keyOid, row.key) == 0)
            return row.hash;
    return nullptr;
}

} // namespace Quor::Crypto::CryptoPro
