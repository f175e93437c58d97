// System functions: last error per thread, message texts, memory, UTF-8, time.
#include "provider.h"

#include <cstdlib>
#include <thread>

using namespace devcsp::test;

TEST(System, LastErrorIsPerThread)
{
    const Api& a = api();
    // The main thread sets 0x1234. The new thread must start at 0 and set 7, and the main thread
    // must still read 0x1234 afterwards.
    a.SetLastError(0x1234);
    DWORD other = 0;
    std::thread t([&] {
        other = a.GetLastError();
        a.SetLastError(7);
    });
    t.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(a.GetLastError(), 0x1234u);
}

TEST(System, FormatMessageHasTextsForOwnCodesOnly)
{
    const Api& a = api();
    // Codes from several families must each map to a non-empty text; the failing code is printed
    // in hex.
    for (DWORD code : {NTE_BAD_ALGID, NTE_BAD_SIGNATURE, CRYPT_E_NO_SIGNER, CADES_E_TSP_UNREACHABLE}) {
        a.SetLastError(code);
        EXPECT_FALSE(lastErrorText().empty()) << std::hex << code;
    }
    wchar_t* buf = nullptr;
    // For a code with no message, the call returns 0, leaves buf null and sets
    // ERROR_MR_MID_NOT_FOUND.
    DWORD n =
        a.FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
            nullptr, 0x80990999u, LANG_NEUTRAL_DEFAULT, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(a.GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

namespace {
// Gets the text of code in the given language and converts it to UTF-8 with the two-call pattern.
// A null output first returns the byte count, then a second call fills the string. Passing n as
// the length keeps the NUL out of the result. The buffer FormatMessage allocated is released with
// LocalFree.
std::string textFor(DWORD code, DWORD language)
{
    const Api& a = api();
    wchar_t* buf = nullptr;
    DWORD n =
        a.FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
            nullptr, code, language, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string out(
        static_cast<size_t>(a.WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr)),
        '\0');
    a.WideCharToMultiByte(
        CP_UTF8, 0, buf, static_cast<int>(n), &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    a.LocalFree(buf);
    return out;
}
} // namespace

TEST(System, MessageLanguageFollowsIdOrLocale)
{
    // An explicit language id overrides the locale: the expected texts show 0x419 gives Russian
    // and 0x409 gives English.
    EXPECT_EQ(textFor(NTE_BAD_SIGNATURE, 0x419), "Неправильная подпись.");
    EXPECT_EQ(textFor(NTE_BAD_SIGNATURE, 0x409), "Invalid signature.");
    const char* saved = std::getenv("LC_ALL");
    // The saved value is copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    // With LANG_NEUTRAL_DEFAULT the language follows LC_ALL: ru_RU gives Russian, C.UTF-8 gives
    // English.
    EXPECT_EQ(textFor(NTE_BAD_SIGNATURE, LANG_NEUTRAL_DEFAULT), "Неправильная подпись.");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(textFor(NTE_BAD_SIGNATURE, LANG_NEUTRAL_DEFAULT), "Invalid signature.");
    // Restores LC_ALL, or removes it if it was unset, so later tests see the original locale.
    if (saved) {
        setenv("LC_ALL", keep.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(System, Utf8RoundTripWithLengthQuery)
{
    const Api& a = api();
    // Mixes Cyrillic letters (2 UTF-8 bytes each), ✓ (3 bytes) and 𝄞 (4 bytes), so the length
    // query must count sequences of every width.
    const std::wstring w = L"Подпись ✓ 𝄞";
    int len = a.WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    ASSERT_GT(len, 0);
    std::string s(static_cast<size_t>(len), '\0');
    ASSERT_EQ(
        a.WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], len, nullptr, nullptr), len);
    EXPECT_EQ(s, "Подпись ✓ 𝄞");
    // A length of -1 means NUL-terminated input, so the returned count includes the terminator.
    int wl = a.MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    ASSERT_EQ(wl, static_cast<int>(w.size()) + 1); // with the terminating NUL
    std::wstring back(static_cast<size_t>(wl), L'\0');
    a.MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &back[0], wl);
    // c_str() drops the trailing NUL that back holds, so the comparison is against w alone.
    EXPECT_EQ(back.c_str(), w);
    // A short buffer fails instead of writing past it.
    char small[3];
    // The buffer must hold the whole output. With 3 bytes the call writes nothing useful, returns
    // 0 and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(a.WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, small, sizeof small, nullptr, nullptr), 0);
    EXPECT_EQ(a.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Broken UTF-8 becomes replacement characters.
    const char bad[] = "a\xC3";
    wchar_t out[4] = {};
    // The second input byte is a lead byte with no continuation. The two bytes give two wide
    // characters, 'a' then U+FFFD.
    EXPECT_EQ(a.MultiByteToWideChar(CP_UTF8, 0, bad, 2, out, 4), 2);
    EXPECT_EQ(out[1], 0xFFFD);
}

TEST(System, FileTimeToSystemTime)
{
    const Api& a = api();
    struct Case {
        uint64_t ft;
        WORD y, mo, d, h, mi, s, dow;
    } cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 1},
        {133485408000000000ULL, 2024, 1, 1, 0, 0, 0, 1},    // 2024-01-01 00:00:00
        {133541567990000000ULL, 2024, 3, 5, 23, 59, 59, 2}, // 2024-03-05 23:59:59, leap year
        {116444736000000000ULL, 1970, 1, 1, 0, 0, 0, 4},
    };
    for (const auto& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.ft), static_cast<DWORD>(c.ft >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(a.FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, c.y);
        EXPECT_EQ(st.wMonth, c.mo);
        EXPECT_EQ(st.wDay, c.d);
        EXPECT_EQ(st.wHour, c.h);
        EXPECT_EQ(st.wMinute, c.mi);
        EXPECT_EQ(st.wSecond, c.s);
        EXPECT_EQ(st.wDayOfWeek, c.dow);
    }
    // A high part of 0x80000000 puts the 64-bit value at 2^63 or above; the conversion must refuse
    // it. A null input pointer must also fail.
    FILETIME huge{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(a.FileTimeToSystemTime(&huge, &st));
    EXPECT_FALSE(a.FileTimeToSystemTime(nullptr, &st));
}

TEST(System, LocalAllocZeroInit)
{
    const Api& a = api();
    auto* p = static_cast<unsigned char*>(a.LocalAlloc(LMEM_ZEROINIT, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    // LocalFree returns null when it succeeds.
    EXPECT_EQ(a.LocalFree(p), nullptr);
}

TEST(System, UnsupportedFunctionsFailCleanly)
{
    const Api& a = api();
    // blob starts as a non-null value so the test can prove that CadesSignHash writes null to its
    // output.
    PCRYPT_DATA_BLOB blob = reinterpret_cast<PCRYPT_DATA_BLOB>(0x1);
    a.SetLastError(0);
    EXPECT_FALSE(a.CadesSignHash(nullptr, nullptr, 0, nullptr, &blob));
    EXPECT_EQ(blob, nullptr);
    // Unsupported entry points fail with ERROR_NOT_SUPPORTED; only the last error after
    // CadesMsgConvertUpdate is checked again.
    EXPECT_EQ(a.GetLastError(), ERROR_NOT_SUPPORTED);
    PCADES_BLOB_ARRAY arr = nullptr;
    EXPECT_FALSE(a.CadesMsgGetSignatureTimestamps(nullptr, 0, &arr));
    EXPECT_FALSE(a.CadesMsgConvertUpdate(nullptr, nullptr, 0, TRUE));
    EXPECT_EQ(a.GetLastError(), ERROR_NOT_SUPPORTED);
}
