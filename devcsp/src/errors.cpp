// Per-thread last error and the message texts of the codes this library raises.
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace devcsp {
namespace {
// The last error code of the calling thread, read by GetLastError; each thread has its own copy,
// so one thread's failure never shows in another's.
thread_local DWORD lastError = 0;
// The code the detail text belongs to, zero when there is no detail; FormatMessageW appends the
// detail only while this equals both the requested id and lastError.
thread_local DWORD detailCode = 0;
// Extra text from the latest setErrorDetail call, kept as UTF-8 and converted only when a message
// is formatted; every setError empties it.
thread_local std::string detailText;

// One row of the message table: a code with its English and Russian text, both static wide-string
// literals.
struct Text {
    DWORD code;
    const wchar_t* en;
    const wchar_t* ru;
};
// errorText searches this table linearly and uses the first row whose code matches; a code not
// listed has no text, and FormatMessageW then fails with ERROR_MR_MID_NOT_FOUND.
const Text texts[] = {
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.", L"Не удается найти указанный файл."},
    {ERROR_ACCESS_DENIED, L"Access is denied.", L"Отказано в доступе."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid.", L"Неверный дескриптор."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command.",
        L"Недостаточно памяти для обработки команды."},
    {ERROR_INVALID_DATA, L"The data is invalid.", L"Недопустимые данные."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported.", L"Запрос не поддерживается."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect.", L"Параметр задан неверно."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small.",
        L"Область данных, переданная системному вызову, слишком мала."},
    {ERROR_MORE_DATA, L"More data is available.", L"Имеются дополнительные данные."},
    {E_INVALIDARG, L"One or more arguments are invalid.", L"Один или несколько аргументов недопустимы."},
    {NTE_BAD_KEY, L"Bad key.", L"Плохой ключ."},
    {NTE_BAD_SIGNATURE, L"Invalid signature.", L"Неправильная подпись."},
    {NTE_BAD_ALGID, L"Invalid algorithm specified.", L"Указан неправильный алгоритм."},
    {NTE_NO_KEY, L"Key does not exist.", L"Ключ не существует."},
    {NTE_NO_MEMORY, L"Insufficient memory available for the operation.",
        L"Недостаточно памяти для выполнения операции."},
    {NTE_FAIL, L"An internal error occurred.", L"Внутренняя ошибка."},
    {CRYPT_E_MSG_ERROR, L"An error occurred while performing an operation on a cryptographic message.",
        L"Ошибка при выполнении операции над криптографическим сообщением."},
    {CRYPT_E_UNKNOWN_ALGO, L"Unknown cryptographic algorithm.", L"Неизвестный криптографический алгоритм."},
    {CRYPT_E_INVALID_MSG_TYPE, L"Invalid cryptographic message type.",
        L"Недопустимый тип криптографического сообщения."},
    {CRYPT_E_HASH_VALUE, L"The hash value is not correct.", L"Значение хеша неверно."},
    {CRYPT_E_INVALID_INDEX, L"The index value is not valid.", L"Недопустимое значение индекса."},
    {CRYPT_E_CONTROL_TYPE, L"Invalid control type specified.", L"Указан недопустимый тип управления."},
    {CRYPT_E_SIGNER_NOT_FOUND, L"Cannot find the original signer.", L"Не удается найти исходного подписавшего."},
    {CRYPT_E_ATTRIBUTES_MISSING, L"The cryptographic message does not contain all of the requested attributes.",
        L"Криптографическое сообщение не содержит всех запрошенных атрибутов."},
    {CRYPT_E_STREAM_MSG_NOT_READY, L"The streamed cryptographic message is not ready to return data.",
        L"Потоковое криптографическое сообщение не готово к возврату данных."},
    {CRYPT_E_NOT_FOUND, L"Cannot find object or property.", L"Объект или свойство не найдено."},
    {CRYPT_E_EXISTS, L"The object or property already exists.", L"Объект или свойство уже существует."},
    {CRYPT_E_NO_PROVIDER, L"No provider was specified for the store or object.",
        L"Не указан поставщик для хранилища или объекта."},
    {CRYPT_E_NO_KEY_PROPERTY, L"Cannot find the certificate and private key for decryption.",
        L"Не удается найти сертификат и закрытый ключ."},
    {CRYPT_E_NO_SIGNER, L"The message has no signer at the given index.",
        L"В сообщении нет подписавшего с указанным индексом."},
    {CRYPT_E_REVOKED, L"The certificate is revoked.", L"Сертификат отозван."},
    {CRYPT_E_NO_REVOCATION_CHECK, L"The revocation function was unable to check revocation for the certificate.",
        L"Функции отзыва не удалось проверить отзыв сертификата."},
    {CRYPT_E_REVOCATION_OFFLINE,
        L"The revocation function was unable to check revocation because the revocation server was offline.",
        L"Функции отзыва не удалось проверить отзыв, так как сервер отзыва недоступен."},
    {CRYPT_E_ASN1_ERROR, L"ASN1 bad data: the encoded data could not be decoded.",
        L"Неверные данные ASN1: закодированные данные не удалось декодировать."},
    {CRYPT_E_ASN1_CORRUPT, L"ASN1 corrupted data.", L"Данные ASN1 повреждены."},
    {CRYPT_E_ASN1_BADTAG, L"ASN1 bad tag value met.", L"Встречено неверное значение тега ASN1."},
    {CERT_E_UNTRUSTEDROOT, L"A certificate chain processed, but terminated in a root certificate which is not trusted.",
        L"Цепочка сертификатов обработана, но прервана на корневом сертификате, который не является доверенным."},
    {CERT_E_CHAINING, L"A certificate chain could not be built to a trusted root authority.",
        L"Не удалось построить цепочку сертификатов до доверенного корневого центра."},
    {CADES_E_TSP_UNREACHABLE, L"The time-stamp service could not be reached.",
        L"Не удалось связаться со службой штампов времени."},
    {CADES_E_TSP_BAD_RESPONSE, L"The time-stamp service returned an invalid or unsuccessful response.",
        L"Служба штампов времени вернула неверный или неуспешный ответ."},
    {CADES_E_OCSP_UNREACHABLE, L"The OCSP service could not be reached.", L"Не удалось связаться со службой OCSP."},
    {CADES_E_OCSP_BAD_RESPONSE, L"The OCSP service returned an invalid or unsuccessful response.",
        L"Служба OCSP вернула неверный или неуспешный ответ."},
    {CADES_E_NO_OCSP_URL, L"The certificate names no OCSP service in its authority information access.",
        L"В сертификате не указан адрес службы OCSP (доступ к информации о центре сертификации)."},
    {CADES_E_XLONG_UNAVAILABLE, L"CAdES-X Long Type 1 signatures are not available in this provider build.",
        L"Подписи CAdES-X Long Type 1 недоступны в этой сборке провайдера."},
    {CADES_E_XLONG_FAILED, L"The CAdES-X Long Type 1 evidence could not be built or checked.",
        L"Не удалось получить или проверить доказательства подлинности CAdES-X Long Type 1."},
    {CADES_E_NO_TSP_ADDRESS, L"No time-stamp service address was given for a CAdES-X Long Type 1 signature.",
        L"Не указан адрес службы штампов времени для подписи CAdES-X Long Type 1."},
    {CADES_E_BAD_SIGNATURE_TIMESTAMP, L"The signature has no valid signature time stamp.",
        L"У подписи нет действительного штампа времени на значение подписи."},
    {CADES_E_KEY_FILE_EXPOSED,
        L"The private key file can be read or changed by other users; it is not used (make it readable by its owner "
        L"only).",
        L"Файл закрытого ключа доступен другим пользователям; ключ не используется (оставьте доступ только "
        L"владельцу)."},
};

// Russian for a Russian language id, English for another explicit one; for the
// neutral and default ids the locale of the process decides.
bool wantsRussian(DWORD languageId)
{
    // The primary language is the low ten bits of the id: 0x0419 gives 0x19 and picks Russian,
    // 0x0409 gives 0x09 and picks English, while 0x0000 and 0x0400 give zero and fall through to
    // the locale check.
    DWORD primary = languageId & 0x3FF;
    if (primary == 0x19)
        return true;
    if (primary != 0)
        return false;
    // The first variable that is set and non-empty decides: with LC_ALL="C" and LANG="ru_RU.UTF-8"
    // the answer is English; with LC_ALL unset and LANG="ru_RU.UTF-8" it is Russian. If none is
    // set, the answer is English.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return std::strncmp(v, "ru", 2) == 0;
    }
    return false;
}

// Converts UTF-8 to code points through the wide-character API; used for the detail text appended
// to a formatted message.
std::u32string utf32(const std::string& s)
{
    std::u32string out;
    // The first call passes no buffer and only measures; a zero or negative count returns an empty
    // result.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return out;
    std::wstring w(static_cast<size_t>(n), L'\0');
    // The second call fills a buffer of exactly the n characters measured above.
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    for (wchar_t ch : w)
        out.push_back(static_cast<char32_t>(ch));
    return out;
}
} // namespace

// Every new error replaces the detail of the one before: a detail is shown
// only for the failure that set it.
void setError(DWORD code)
{
    lastError = code;
    detailCode = 0;
    detailText.clear();
}
BOOL fail(DWORD code)
{
    setError(code);
    return FALSE;
}
void setErrorDetail(DWORD code, const std::string& detail)
{
    // setError runs first because it clears the detail; running it after the two assignments would
    // erase them.
    setError(code);
    detailCode = code;
    detailText = detail;
}

// The language is chosen only when a row matches; an unknown code gives an empty string in every
// language.
std::wstring errorText(DWORD code, DWORD languageId)
{
    for (const auto& t : texts)
        if (t.code == code)
            return wantsRussian(languageId) ? t.ru : t.en;
    return {};
}
} // namespace devcsp

using namespace devcsp;

extern "C" {
// Reads this thread's lastError, so it reports only codes set in this library through setError,
// fail, setErrorDetail or SetLastError.
DWORD GetLastError(void) { return lastError; }
// Going through setError also drops any pending detail, so after SetLastError a formatted message
// never carries an older detail.
void SetLastError(DWORD dwErrCode) { setError(dwErrCode); }

// Only the FROM_STRING and FROM_SYSTEM sources are handled, and Arguments is ignored, so inserts
// in a text are copied as they stand. Each failure goes through fail, which replaces the thread's
// last error and detail with the failure code; the function then returns 0.
DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
    DWORD nSize, va_list* /*Arguments*/)
{
    std::wstring text;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!lpSource)
            return fail(ERROR_INVALID_PARAMETER), 0;
        // FROM_STRING is tested first, so when both source flags are given the caller's string is
        // used and the message id is ignored.
        text = static_cast<const wchar_t*>(lpSource);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        text = errorText(dwMessageId, dwLanguageId);
        if (text.empty())
            return fail(ERROR_MR_MID_NOT_FOUND), 0;
        // The detail is appended only while the id is still the thread's last error and was set
        // with that same code. For example, setErrorDetail(CRYPT_E_REVOKED, "x") followed by
        // formatting CRYPT_E_REVOKED gives a text ending in " (x)"; any later setError drops it.
        if (dwMessageId == detailCode && dwMessageId == lastError && !detailText.empty()) {
            text += L" (";
            for (char32_t ch : utf32(detailText))
                text.push_back(static_cast<wchar_t>(ch));
            text += L")";
        }
    } else {
        return fail(ERROR_INVALID_PARAMETER), 0;
    }
    // This check comes after the text is built, so an unknown id is reported before a missing
    // buffer.
    if (!lpBuffer)
        return fail(ERROR_INVALID_PARAMETER), 0;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The size in bytes includes the terminator: a 5-character text needs 6 * sizeof(wchar_t)
        // bytes.
        size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        // With ALLOCATE_BUFFER, lpBuffer is taken as the address of a pointer that receives a
        // zero-filled LocalAlloc block. nSize is then a minimum size in characters, so the block
        // is the larger of nSize characters and the text plus its terminator.
        auto* buf = static_cast<wchar_t*>(
            LocalAlloc(LMEM_ZEROINIT, bytes < nSize * sizeof(wchar_t) ? nSize * sizeof(wchar_t) : bytes));
        if (!buf)
            return fail(ERROR_NOT_ENOUGH_MEMORY), 0;
        std::memcpy(buf, text.c_str(), bytes);
        *reinterpret_cast<wchar_t**>(lpBuffer) = buf;
    } else {
        // nSize counts characters including the terminator: a 5-character text needs at least 6,
        // and with 5 the call fails with ERROR_INSUFFICIENT_BUFFER and leaves the buffer
        // untouched.
        if (nSize < text.size() + 1)
            return fail(ERROR_INSUFFICIENT_BUFFER), 0;
        std::memcpy(lpBuffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    // The returned count leaves out the terminating zero.
    return static_cast<DWORD>(text.size());
}

// Behaves exactly like FormatMessageW, under the library's own name.
DWORD CadesFormatMessage(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
    DWORD nSize, va_list* Arguments)
{
    return FormatMessageW(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}
}
