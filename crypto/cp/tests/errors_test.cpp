// The status texts and the hash choice shared by the signer and verifier.
#include "quor/crypto/cp/CpErrors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quor::Crypto::CryptoPro;

// One row: a status code passed to CadesVerifyMessageDwStatus and the exact text it must return.
struct StatusCase {
    unsigned int status;
    const char* text;
};

class StatusText : public ::testing::TestWithParam<StatusCase> { };

TEST_P(StatusText, NamesTheStatus) { EXPECT_EQ(CadesVerifyMessageDwStatus(GetParam().status), GetParam().text); }

// Codes 1 to 9 and 13 have texts of their own. 0, 10, 12 and the largest unsigned value fall into
// the fallback text, which repeats the code in decimal, so the formatting is checked at both ends
// of the range.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusText,
    ::testing::Values(StatusCase{1,
                          "Отсутствуют или имеют неправильный формат атрибуты со ссылками и значениями доказательств "
                          "подлинности."},
        StatusCase{2, "Сертификат, на ключе которого было подписано сообщение, не найден."},
        StatusCase{3, "В сообщении не найден действительный штамп времени на подпись."},
        StatusCase{4,
            "Значения ссылок на доказательства подлинности и сами доказательства, вложенные в сообщение, "
            "не соответствуют друг другу."},
        StatusCase{5, "Не удалось построить цепочку для сертификата, на ключе которого подписано сообщение."},
        StatusCase{6, "Ошибка проверки конечного сертификата на отзыв."},
        StatusCase{7, "Ошибка проверки сертификата цепочки на отзыв."},
        StatusCase{8, "Сообщение содержит неверную подпись."},
        StatusCase{9, "В сообщении не найден действительный штамп времени на доказательства подлинности подписи."},
        StatusCase{13,
            "Значение подписанного атрибута content-type не совпадает со значением, указанным в поле "
            "encapContentInfo.eContentType."},
        StatusCase{0, "Код ошибки: 0 не известен"}, StatusCase{10, "Код ошибки: 10 не известен"},
        StatusCase{12, "Код ошибки: 12 не известен"}, StatusCase{4294967295u, "Код ошибки: 4294967295 не известен"}));

struct HashCase {
    const char* keyOid;  // null: a context without certificate information
    const char* hashOid; // null: none
};

class HashChoice : public ::testing::TestWithParam<HashCase> { };

TEST_P(HashChoice, FollowsTheKeyAlgorithm)
{
    // Zero-initialised structures, so the only input GetHashOid gets from them is the key
    // algorithm identifier.
    CERT_INFO info{};
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = const_cast<char*>(GetParam().keyOid);
    CERT_CONTEXT context{};
    context.pCertInfo = GetParam().keyOid ? &info : nullptr;
    const char* hash = GetHashOid(&context);
    // A null expected hash means GetHashOid must return a null pointer, not an empty string.
    if (!GetParam().hashOid) {
        EXPECT_EQ(hash, nullptr);
    } else {
        ASSERT_NE(hash, nullptr);
        EXPECT_STREQ(hash, GetParam().hashOid);
    }
}

// Three key algorithm identifiers map to distinct hash identifiers. An identifier outside them,
// and a context without certificate information, both give none.
INSTANTIATE_TEST_SUITE_P(Keys, HashChoice,
    ::testing::Values(HashCase{"1.2.643.2.2.19", "1.2.643.2.2.9"}, HashCase{"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        HashCase{"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"}, HashCase{"1.2.840.113549.1.1.1", nullptr},
        HashCase{nullptr, nullptr}));

// A null context itself, as opposed to the context with null certificate information above.
TEST(HashChoice, NullContextHasNone) { EXPECT_EQ(GetHashOid(nullptr), nullptr); }
